#include "profiles/serial/com_port_path.h"

#include "win32/home.h"

#include <climits>
#include <cstdlib>
#include <string_view>

#include <sys/stat.h>

std::string ComPortLinkPath(DWORD port) {
    return MorvaneHomeDir() + "/dev/COM" + std::to_string(port);
}

std::string ComPortDevicePath(DWORD port) {
    if (port < 1 || port > 255)
        return {};
    const std::string link = ComPortLinkPath(port);
    char resolved[PATH_MAX];
    if (!realpath(link.c_str(), resolved))
        return {};
    // Only a device node: the link must not lead the bridge to open a file or a socket.
    if (std::string_view(resolved).substr(0, 5) != "/dev/")
        return {};
    struct stat st {};
    if (stat(resolved, &st) != 0 || !S_ISCHR(st.st_mode))
        return {};
    return resolved;
}
