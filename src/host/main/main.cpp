// morvane: the host process. "-RegServer" / "-UnregServer" write or remove its D-Bus activation
// file; --help and --version print and end; any other command line serves until the last
// client has gone, a stop request, or SIGTERM.
#include "host/notification_sources.h"
#include "host/win_main.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kVersion[] = "0.1";

void Help() {
    std::fputs(
        R"(Usage: morvane [OPTION]
Serve the Bluetooth host to the programs of this user over the D-Bus session bus:
the stack on one controller of the radio daemon (zoriand), the connection manager
and the automation classes, under the bus name com.kelvorn.Morvane (with
MORVANE_INSTANCE, com.kelvorn.Morvane.INSTANCE). The host ends a second after its
last client has gone, on a Stop request, or on SIGTERM.

Options:
  -RegServer       write the D-Bus activation file, so that the bus starts the host
                     when a client calls, and exit
  -UnregServer     remove the activation file and exit
  -h, --help       show this help and exit
      --version    show the version and exit

Environment:
  MORVANE_HOME      the host's state: registry hives, key containers, inbox, virtual
                    COM ports (dev/COMn); by default $XDG_DATA_HOME/morvane
                    (~/.local/share/morvane)
  MORVANE_INSTANCE  the instance: the suffix of the bus name and the prefix of the
                    host's named objects; one host per instance
  MORVANE_RADIO_DIR the folder of the radio daemon's socket (default
                    $XDG_RUNTIME_DIR/zorian)
  MORVANE_CONTROLLER  the controller of the radio daemon to use (default: the
                    instance, else "default")
  DBUS_SESSION_BUS_ADDRESS  the bus to serve on (DBUS_STARTER_ADDRESS when the bus
                    started the host)

Exit status: 0 when the host ended normally or an option did its work; 1 when it
could not start (its suite library missing, its bus name owned by another host of
the same instance, no bus), with the cause on standard error.

The classes and how to call them: docs/automation/README.md.
)",
        stdout);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Help();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("morvane (Morvane) %s\n", kVersion);
            return 0;
        }
    }
    CatchTerminationSignals();
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    return WinMain(nullptr, nullptr, commandLine.data(), 0);
}
