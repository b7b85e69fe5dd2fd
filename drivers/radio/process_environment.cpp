#include "drivers/radio/process_environment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zorian {
namespace {

// An environment larger than this is not read (the kernel allows some megabytes).
constexpr size_t kMaxEnvironment = 1 << 20;

void Add(Environment& env, const std::string& entry) {
    if (const size_t eq = entry.find('='); eq != std::string::npos && eq + 1 < entry.size())
        env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
}

}  // namespace

std::optional<Environment> EnvironmentOfProcess(int pid) {
    Environment env;
    if (pid == 0) {
        for (char** e = environ; e && *e; ++e)
            Add(env, *e);
        return env;
    }
    if (pid < 0)
        return std::nullopt;
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::geteuid())
        return std::nullopt;
    const int fd = ::open((proc + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char chunk[8192];
    bool tooLarge = false;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
        if (text.size() > kMaxEnvironment) {
            tooLarge = true;
            break;
        }
    }
    ::close(fd);
    if (tooLarge)
        return std::nullopt;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos)
            end = text.size();
        Add(env, text.substr(at, end - at));
        at = end + 1;
    }
    return env;
}

}  // namespace zorian
