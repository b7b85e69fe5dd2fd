// The cost of a D-Bus method call to a morvane host against `Peer.Ping` to the same host, for
// scripts/bench. It starts zoriand with one controller, a private bus and one morvane on them,
// makes a management object (BTMApi) and times `IsDeviceUp` on it and `Peer.Ping`, one call at
// a time from one connection, in alternate blocks of each. Its last line is
//
//   dbus <IsDeviceUp calls/s> <host us per call> <Ping calls/s> <host us per ping>
//        <call rate / ping rate> <host memory growth in KB per 100,000 calls>
//
// where "host us" is the morvane process's processor time per call while the clock runs, and
// the memory growth is its resident set after the calls against before them (after a warm-up),
// the pings among them.
//
// usage: dbus_bench <build folder> [calls]   (20000 by default)
#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/processor_time.h"
#include "support/temp_folder.h"

#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kBusName[] = "com.kelvorn.Morvane.bench";
constexpr char kRoot[] = "/com/kelvorn/Morvane";

[[noreturn]] void Fail(const std::string& why) {
    throw std::runtime_error(why);
}

// The resident set of a process in KB.
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

class Bus {
  public:
    explicit Bus(const std::string& address) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
            Fail("cannot connect to the private bus");
    }
    ~Bus() { sd_bus_flush_close_unref(bus_); }
    // One call; the reply (unreferenced by the caller) or a failure.
    sd_bus_message* Call(const std::string& destination, const char* path, const char* iface,
                         const char* member, const char* types = nullptr,
                         const char* arg = nullptr) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int r = types ? sd_bus_call_method(bus_, destination.c_str(), path, iface, member, &error,
                                           &reply, types, arg)
                      : sd_bus_call_method(bus_, destination.c_str(), path, iface, member, &error,
                                           &reply, nullptr);
        std::string why = error.message ? error.message : "";
        sd_bus_error_free(&error);
        if (r < 0)
            Fail(std::string(member) + " failed: " + why);
        return reply;
    }

  private:
    sd_bus* bus_ = nullptr;
};

// Calls a second and the host's processor time a call, summed over the blocks of one kind.
struct Rate {
    double seconds = 0;
    double hostSeconds = 0;
    int calls = 0;
    double CallsPerSecond() const { return calls / seconds; }
    double HostMicroseconds() const { return hostSeconds * 1e6 / calls; }
};

// `calls` calls in a block, timed and added to `rate`.
template <typename F>
void TimedBlock(pid_t host, int calls, F call, Rate& rate) {
    const double before = testsupport::ProcessorSeconds(host);
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        call();
    rate.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    rate.hostSeconds += testsupport::ProcessorSeconds(host) - before;
    rate.calls += calls;
}

int Run(const std::string& build, int calls) {
    TempFolder folder{"morvane-dbus-bench"};
    const fs::path radio = fs::path(folder.path()) / "radio";
    fs::create_directories(radio);
    ::chmod(radio.c_str(), 0700);
    const std::string socket = (radio / "socket").string();
    testsupport::ChildProcess daemon;
    if (!daemon.Start({build + "/drivers/zoriand", "--socket", socket}))
        Fail("cannot start zoriand");
    auto ctl = [&](const std::vector<std::string>& words) {
        std::vector<std::string> argv = {build + "/drivers/zorianctl", "--socket", socket};
        argv.insert(argv.end(), words.begin(), words.end());
        std::string out;
        auto code = testsupport::RunProgram(argv, &out, 20s);
        return code && *code == 0;
    };
    for (int i = 0; !(fs::exists(socket) && ctl({"list"})); ++i) {
        if (i == 500)
            Fail("zoriand did not come up");
        std::this_thread::sleep_for(10ms);
    }
    if (!ctl({"create", "00:00:00:0a:0a:0a", "Bench", "000104"}))
        Fail("cannot create a controller");

    testsupport::PrivateBus bus;
    if (!bus.ok())
        Fail("no private bus: " + bus.error());
    const fs::path home = fs::path(folder.path()) / "home";
    fs::create_directories(home);
    testsupport::ChildProcess host;
    if (!host.Start({build + "/src/host/morvane"},
                    {"MORVANE_INSTANCE=bench", "MORVANE_HOME=" + home.string(),
                     "MORVANE_RADIO_DIR=" + radio.string(),
                     "MORVANE_CONTROLLER=00:00:00:0a:0a:0a",
                     "DBUS_SESSION_BUS_ADDRESS=" + bus.address()}))
        Fail("cannot start morvane");

    Bus client(bus.address());
    // The management object, made once the host serves its name.
    std::string server, object;
    for (const auto deadline = Clock::now() + 30s; object.empty();) {
        try {
            sd_bus_message* made = client.Call(kBusName, kRoot, "com.kelvorn.Morvane.Factory",
                                               "CreateInstance", "s", "BTMApi");
            int32_t hr = -1;
            const char* path = nullptr;
            if (sd_bus_message_read(made, "io", &hr, &path) >= 0 && hr == 0) {
                object = path;
                server = sd_bus_message_get_sender(made);
            }
            sd_bus_message_unref(made);
        } catch (const std::exception&) {
            if (Clock::now() > deadline)
                throw;
            std::this_thread::sleep_for(50ms);
        }
    }
    const char* iface = "com.kelvorn.Morvane.IBTMApi";
    auto isDeviceUp = [&] {
        sd_bus_message* reply = client.Call(server, object.c_str(), iface, "IsDeviceUp");
        int32_t hr = -1, up = 0;
        if (sd_bus_message_read(reply, "ii", &hr, &up) < 0 || hr != 0)
            Fail("IsDeviceUp answered no S_OK");
        sd_bus_message_unref(reply);
        return up;
    };
    auto ping = [&] {
        sd_bus_message_unref(client.Call(server, "/", "org.freedesktop.DBus.Peer", "Ping"));
    };
    sd_bus_message_unref(client.Call(server, object.c_str(), iface, "InitializeStack"));
    for (const auto deadline = Clock::now() + 30s; isDeviceUp() != 1;) {
        if (Clock::now() > deadline)
            Fail("the host's radio did not come up");
        std::this_thread::sleep_for(50ms);
    }

    // A warm-up, so that the memory counted after it is what calls keep, not what the first
    // calls set up.
    for (int i = 0; i < 2000; ++i) {
        isDeviceUp();
        ping();
    }
    // The two kinds in alternate blocks, so that a change in the machine's load meets both.
    constexpr int kBlock = 1000;
    Rate method, peer;
    const long residentBefore = ResidentKb(host.pid());
    for (int done = 0; done < calls; done += kBlock) {
        TimedBlock(host.pid(), std::min(kBlock, calls - done), isDeviceUp, method);
        TimedBlock(host.pid(), std::min(kBlock, calls - done), ping, peer);
    }
    const long residentAfter = ResidentKb(host.pid());
    std::printf("IsDeviceUp   %8.0f calls/s %6.1f us of the host's processor a call\n",
                method.CallsPerSecond(), method.HostMicroseconds());
    std::printf("Peer.Ping    %8.0f calls/s %6.1f us of the host's processor a call\n",
                peer.CallsPerSecond(), peer.HostMicroseconds());
    std::printf("dbus %.0f %.1f %.0f %.1f %.2f %.0f\n", method.CallsPerSecond(),
                method.HostMicroseconds(), peer.CallsPerSecond(), peer.HostMicroseconds(),
                method.CallsPerSecond() / peer.CallsPerSecond(),
                static_cast<double>(residentAfter - residentBefore) * 100000.0 / calls);
    host.Kill(SIGTERM);
    host.Wait(20s);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: dbus_bench <build folder> [calls]\n");
        return 2;
    }
    try {
        return Run(argv[1], argc == 3 ? std::atoi(argv[2]) : 20000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dbus_bench: %s\n", e.what());
        return 1;
    }
}
