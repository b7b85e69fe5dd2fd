#include "win32/home.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* NonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

void MakeDirs(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return;
        }
    }
}

}  // namespace

std::string MorvaneHomeDir() {
    std::string dir;
    if (const char* home = NonEmptyEnv("MORVANE_HOME")) {
        dir = home;
    } else if (const char* data = NonEmptyEnv("XDG_DATA_HOME")) {
        dir = std::string(data) + "/morvane";
    } else if (const char* user = NonEmptyEnv("HOME")) {
        dir = std::string(user) + "/.local/share/morvane";
    } else {
        dir = "/tmp/morvane-" + std::to_string(getuid());
    }
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    MakeDirs(dir);
    return dir;
}
