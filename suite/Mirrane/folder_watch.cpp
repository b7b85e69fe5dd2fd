#include "suite/Mirrane/folder_watch.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace mirrane {

FolderWatch::~FolderWatch() { Stop(); }

void FolderWatch::Stop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool FolderWatch::Start(const std::string& folder) {
    Stop();
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR;
    if (inotify_add_watch(fd_, folder.c_str(), kEvents) < 0) {
        Stop();
        return false;
    }
    return true;
}

bool FolderWatch::Drain(std::set<std::string>& names) {
    if (fd_ < 0) return false;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return true;
        if (got <= 0) {
            Stop();
            return false;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const ssize_t whole = static_cast<ssize_t>(sizeof event) + event.len;
            if (at + whole > got ||
                (event.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
                Stop();
                return false;
            }
            if (event.len > 0) {
                const char* name = buffer + at + sizeof event;
                names.emplace(name, strnlen(name, event.len));
            }
            at += whole;
        }
    }
}

}  // namespace mirrane
