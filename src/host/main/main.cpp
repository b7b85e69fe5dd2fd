// morvane: the host process. "-RegServer" / "-UnregServer" write or remove its D-Bus activation
// file; any other command line serves until the last client has gone, a stop request, or
// SIGTERM.
#include "host/notification_sources.h"
#include "host/win_main.h"

#include <string>

int main(int argc, char** argv) {
    CatchTerminationSignals();
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    return WinMain(nullptr, nullptr, commandLine.data(), 0);
}
