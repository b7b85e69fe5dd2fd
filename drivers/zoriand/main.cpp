// zoriand: the virtual radio daemon. Holds every virtual controller and the air between them for
// the host processes of this user, on the socket of win32/device_socket.h.
#include "drivers/cli/command_line.h"
#include "drivers/radio/daemon_priority.h"
#include "drivers/radio/installer_ports.h"
#include "drivers/radio/sco_pulse_device.h"
#include "drivers/radio/radio.h"
#include "drivers/radio/server.h"
#include "win32/device_socket.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kProgram[] = "zoriand";
constexpr unsigned long kMaxMs = 24ul * 3600 * 1000;
constexpr unsigned long kMaxControllersLimit = 4096;
constexpr unsigned long kMaxAwakeUs = 10000;

void Help() {
    std::printf(
        "Usage: zoriand [OPTION]...\n"
        "Serve the virtual Bluetooth radio of this user: every virtual controller and the air\n"
        "between them, for the host processes and for zorianctl.\n"
        "\n"
        "zoriand runs in the foreground and logs on standard error. It ends on SIGTERM or\n"
        "SIGINT. Started by systemd with a socket (socket activation), it serves on that\n"
        "socket; else it makes its own. Where it may (root, CAP_SYS_NICE or RLIMIT_NICE), it\n"
        "runs at nice -10, ahead of the host processes whose transfers all pass through it.\n"
        "\n"
        "Options:\n"
        "  --socket PATH            serve on PATH (default: $MORVANE_RADIO_DIR/socket, else\n"
        "                           $XDG_RUNTIME_DIR/zorian/socket, else\n"
        "                           /tmp/zorian-UID/socket); the folder of PATH must belong to\n"
        "                           this user and be closed to others (mode 0700)\n"
        "  --max-controllers N      hold at most N controllers (1 to %lu, default %zu); a host\n"
        "                           that names a new controller beyond them is refused\n"
        "  --acl-idle-ms N          end a link that nobody uses after N milliseconds\n"
        "                           (default %llu)\n"
        "  --page-timeout-ms N      a page of a device that does not answer fails after N\n"
        "                           milliseconds (default %llu)\n"
        "  --awake-us N             after handling requests, wait N microseconds awake for\n"
        "                           the next before sleeping (0 to %lu, default %lld; 0 sleeps\n"
        "                           at once: less processor time during transfers, slower)\n"
        "  --help                   print this help and exit\n"
        "  --version                print the version and exit\n"
        "\n"
        "Exit status:\n"
        "  0  ended by SIGTERM or SIGINT\n"
        "  1  cannot serve (the reason is on standard error)\n"
        "  2  bad command line\n"
        "\n"
        "See zorianctl(1) to look at the radio and change it.\n",
        kMaxControllersLimit, zorian::RadioOptions{}.maxControllers,
        static_cast<unsigned long long>(zorian::RadioOptions{}.aclIdleMs),
        static_cast<unsigned long long>(zorian::RadioOptions{}.pageTimeoutMs), kMaxAwakeUs,
        static_cast<long long>(zorian::Server::kDefaultAwake.count()));
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = win32::RadioSocketPath();
    zorian::RadioOptions options;
    // Hosts send packet by packet and wait for the answer: a writer's "transmit empty" goes
    // with that answer.
    options.txEmptyMergeMs = 2;
    std::chrono::microseconds awake = zorian::Server::kDefaultAwake;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        if (arg == "--help" || arg == "-h") {
            Help();
            return 0;
        }
        if (arg == "--version") {
            return zorian::cli::PrintVersion(kProgram);
        }
        const bool takesValue = arg == "--socket" || arg == "--max-controllers" ||
                                arg == "--acl-idle-ms" || arg == "--page-timeout-ms" ||
                                arg == "--awake-us";
        if (!takesValue)
            return zorian::cli::UsageError(kProgram, "unknown option '" + arg + "'");
        if (!hasValue) {
            if (i + 1 >= argc)
                return zorian::cli::UsageError(kProgram, arg + " needs a value");
            value = argv[++i];
        }
        // A value out of range: the option, the value and what it takes.
        auto badValue = [&](const std::string& takes) {
            return zorian::cli::UsageError(
                kProgram, "bad value for " + arg + ": '" + value + "' (" + takes + ")");
        };
        if (arg == "--socket") {
            if (value.empty())
                return zorian::cli::UsageError(kProgram, "--socket needs a path");
            path = value;
        } else if (arg == "--max-controllers") {
            auto n = zorian::cli::Number(value, 1, kMaxControllersLimit);
            if (!n)
                return badValue("1 to " + std::to_string(kMaxControllersLimit));
            options.maxControllers = *n;
        } else if (arg == "--awake-us") {
            auto us = zorian::cli::Number(value, 0, kMaxAwakeUs);
            if (!us)
                return badValue("microseconds, 0 to " + std::to_string(kMaxAwakeUs));
            awake = std::chrono::microseconds(*us);
        } else {
            auto ms = zorian::cli::Number(value, 0, kMaxMs);
            if (!ms)
                return badValue("milliseconds, 0 to " + std::to_string(kMaxMs));
            (arg == "--acl-idle-ms" ? options.aclIdleMs : options.pageTimeoutMs) = *ms;
        }
    }

    // Before the radio starts any thread, so that they all inherit it.
    zorian::RaiseOwnPriority(zorian::kDaemonNice);
    zorian::Radio radio(options);
    // A host's virtual COM ports are its device installer's, found by the host's instance folder.
    radio.openComPort = [](const zorian::Session& session, uint8_t number) {
        return zorian::OpenInstallerPortMaster(zorian::HomeOfProcess(session.peerPid), number);
    };
    // A host's voice device is on the sound server of its own environment.
    radio.scoVoice->openDevice = [](const zorian::Controller& c) {
        return zorian::OpenHostVoiceDevice(c.hostPid);
    };
    zorian::Server server(radio, path, awake);
    std::string reason;
    if (!server.Listen(reason)) {
        std::fprintf(stderr, "zoriand: %s\n", reason.c_str());
        return 1;
    }
    std::fprintf(stderr, "zoriand: serving %s\n", server.path().c_str());
    return server.Run();
}
