#include "host/host_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

HostLock::~HostLock() {
    if (fd_ >= 0)
        ::close(fd_);  // the lock goes with the descriptor
}

bool HostLock::Acquire(const std::string& home, const std::string& instance, pid_t* holder,
                       std::string* error) {
    *holder = 0;
    if (::mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = home + ": " + std::strerror(errno);
        return false;
    }
    const std::string path = home + "/host-" + (instance.empty() ? "default" : instance) + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        if (n > 0)
            *holder = static_cast<pid_t>(std::strtol(text, nullptr, 10));
        ::close(fd);
        *error = cause == EWOULDBLOCK ? "held by another host" : path + ": " + std::strerror(cause);
        return false;
    }
    // The holder's process id, for the message the next one prints.
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(::getpid()));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text, static_cast<size_t>(length), 0) != length) {
        // The lock holds without the note; only the message of a second host loses its pid.
    }
    fd_ = fd;
    return true;
}
