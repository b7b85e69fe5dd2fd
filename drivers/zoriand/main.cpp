// zoriand: the virtual radio daemon. Holds every virtual controller and the air between them for
// the host processes of this user, on the socket of win32/device_socket.h.
#include "drivers/radio/radio.h"
#include "drivers/radio/server.h"
#include "win32/device_socket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: zoriand [--socket PATH] [--acl-idle-ms N] [--page-timeout-ms N]\n"
                 "  serves the virtual radio on PATH (default: $MORVANE_RADIO_DIR/socket,\n"
                 "  $XDG_RUNTIME_DIR/zorian/socket or /tmp/zorian-UID/socket)\n");
}

bool ParseMs(const char* text, uint64_t& out) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (!end || *end || !*text || v > 24ull * 3600 * 1000)
        return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = win32::RadioSocketPath();
    zorian::RadioOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--socket" && hasValue) {
            path = argv[++i];
        } else if (arg == "--acl-idle-ms" && hasValue) {
            if (!ParseMs(argv[++i], options.aclIdleMs))
                return Usage(), 2;
        } else if (arg == "--page-timeout-ms" && hasValue) {
            if (!ParseMs(argv[++i], options.pageTimeoutMs))
                return Usage(), 2;
        } else {
            Usage();
            return 2;
        }
    }
    zorian::Radio radio(options);
    zorian::Server server(radio, path);
    std::string reason;
    if (!server.Listen(reason)) {
        std::fprintf(stderr, "zoriand: %s\n", reason.c_str());
        return 1;
    }
    std::fprintf(stderr, "zoriand: serving %s\n", path.c_str());
    return server.Run();
}
