#include "win32/power.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace win32 {

namespace {

// A call to logind must not hold up its caller (the stack's task) for long.
constexpr uint64_t kLogindCallUs = 2'000'000;

}  // namespace

int TakeInhibitor(const char* what, const char* why, const char* mode) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return -1;
    sd_bus_set_method_call_timeout(bus, kLogindCallUs);
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int fd = -1;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                           what, "morvane", why, mode) >= 0) {
        int received = -1;
        // The reply's descriptor goes with the message: keep a copy of our own.
        if (sd_bus_message_read_basic(reply, 'h', &received) >= 0 && received >= 0)
            fd = fcntl(received, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return fd;
}

}  // namespace win32

namespace {

std::mutex g_awakeLock;
int g_awakeFd = -1;  // the block inhibitor while the system is required
EXECUTION_STATE g_awakeState = ES_CONTINUOUS;

}  // namespace

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
    if (!(flags & ES_CONTINUOUS)) {
        std::lock_guard<std::mutex> lock(g_awakeLock);
        return g_awakeState;
    }
    const bool wanted = (flags & ES_SYSTEM_REQUIRED) != 0;
    {
        std::lock_guard<std::mutex> lock(g_awakeLock);
        if (wanted == (g_awakeFd >= 0))
            return std::exchange(g_awakeState, flags);
    }
    // The bus is called with no lock held; a call that crossed ours meanwhile decides.
    int taken = wanted ? win32::TakeInhibitor("sleep", "a Bluetooth link is in use", "block") : -1;
    if (wanted && taken < 0)
        return 0;
    int dropped = -1;
    EXECUTION_STATE previous;
    {
        std::lock_guard<std::mutex> lock(g_awakeLock);
        previous = std::exchange(g_awakeState, flags);
        if (wanted && g_awakeFd < 0)
            std::swap(g_awakeFd, taken);
        else if (!wanted)
            std::swap(g_awakeFd, dropped);
    }
    if (taken >= 0)
        close(taken);
    if (dropped >= 0)
        close(dropped);
    return previous;
}
