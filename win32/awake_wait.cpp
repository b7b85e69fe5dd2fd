#include "win32/awake_wait.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <charconv>

namespace win32 {

namespace {

// The processors this process may run on, read once; 0 when they cannot be read.
long ProcessProcessors() {
    static const long processors = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) != 0)
            return 0l;
        return static_cast<long>(CPU_COUNT(&set));
    }();
    return processors;
}

}  // namespace

std::optional<unsigned> ParseRunnableThreads(std::string_view loadavg) {
    // Skip the three load averages.
    for (int field = 0; field < 3; ++field) {
        const auto space = loadavg.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        loadavg.remove_prefix(space + 1);
    }
    unsigned runnable = 0;
    const auto [end, error] =
        std::from_chars(loadavg.data(), loadavg.data() + loadavg.size(), runnable);
    if (error != std::errc() || end == loadavg.data() || end == loadavg.data() + loadavg.size() ||
        *end != '/')
        return std::nullopt;
    return runnable;
}

namespace {

bool ReadMachineIdle() {
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n <= 0)
        return false;
    const auto runnable = ParseRunnableThreads(std::string_view(text, static_cast<size_t>(n)));
    // The count is the whole machine's: in a process bound to some of its processors, threads
    // on the others count too, and the answer errs towards sleeping.
    const long processors = ProcessProcessors();
    return runnable && processors > 0 && *runnable < static_cast<unsigned long>(processors);
}

}  // namespace

bool MachineHasIdleProcessors() {
    using Clock = std::chrono::steady_clock;
    static std::atomic<Clock::rep> readAt{0};
    static std::atomic<bool> idle{false};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep last = readAt.load(std::memory_order_relaxed);
    const Clock::rep age = std::chrono::duration_cast<Clock::duration>(kRunQueueAge).count();
    // One thread reads the file again when the last reading is old; the others use the last.
    if ((last == 0 || now - last > age) &&
        readAt.compare_exchange_strong(last, now, std::memory_order_relaxed))
        idle.store(ReadMachineIdle(), std::memory_order_relaxed);
    return idle.load(std::memory_order_relaxed);
}

namespace {
// What a test set for MayPollAwake: -1 none, 0 busy, 1 idle.
std::atomic<int> machineIdleForTesting{-1};
}  // namespace

void SetMachineIdleForTesting(std::optional<bool> idle) {
    machineIdleForTesting.store(idle ? int{*idle} : -1, std::memory_order_relaxed);
}

bool MayPollAwake(std::chrono::microseconds awake, long processors) {
    if (awake.count() <= 0)
        return false;
    if (const int forced = machineIdleForTesting.load(std::memory_order_relaxed); forced >= 0)
        return forced == 1;
    return ProcessProcessors() >= processors && MachineHasIdleProcessors();
}

bool YieldWhileIdle() {
    const auto before = std::chrono::steady_clock::now();
    ::sched_yield();
    if (machineIdleForTesting.load(std::memory_order_relaxed) == 1)
        return true;
    return std::chrono::steady_clock::now() - before <= kBusyMachineYield;
}

}  // namespace win32
