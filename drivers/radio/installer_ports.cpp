#include "drivers/radio/installer_ports.h"

#include "drivers/radio/process_environment.h"

#include "win32/device_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorian {
namespace {

constexpr size_t kRequestSize = 80;
constexpr uint8_t kOpenPortMaster = 240;

int64_t NowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for `events` until the deadline; false at the deadline or on an error.
bool Await(int fd, short events, int64_t deadline) {
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0)
            return (p.revents & events) != 0;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// Connects to the installer's socket: -1 when its folder is not this user's and private, nobody
// listens, or the listener is another user.
int Connect(const std::string& home, int64_t deadline) {
    const std::string folder = home + "/installer";
    const std::string path = folder + "/socket";
    std::string reason;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path || !win32::CheckRadioFolder(folder, reason))
        return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    Fd socket(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
        (errno != EINPROGRESS || !Await(fd, POLLOUT, deadline)))
        return -1;
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != ::geteuid())
        return -1;
    return socket.release();
}

// The instance folder by the rule of win32/home.h, from an environment's values (null when a
// name is not set or empty).
template <typename Lookup>
std::string HomeFrom(Lookup value) {
    std::string home;
    if (const char* set = value("MORVANE_HOME"))
        home = set;
    else if (const char* data = value("XDG_DATA_HOME"))
        home = std::string(data) + "/morvane";
    else if (const char* user = value("HOME"))
        home = std::string(user) + "/.local/share/morvane";
    else
        home = "/tmp/morvane-" + std::to_string(::geteuid());
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

}  // namespace

int OpenInstallerPortMaster(const std::string& home, uint8_t number) {
    if (home.empty() || number == 0)
        return -1;
    const int64_t deadline = NowMs() + kInstallerAnswerMs;
    Fd socket(Connect(home, deadline));
    if (socket.get() < 0)
        return -1;
    uint8_t request[kRequestSize] = {kOpenPortMaster, number};
    size_t sent = 0;
    while (sent < sizeof request) {
        const ssize_t n = ::send(socket.get(), request + sent, sizeof request - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && Await(socket.get(), POLLOUT, deadline))
            continue;
        return -1;
    }
    uint8_t status[4];
    size_t got = 0;
    int master = -1;
    while (got < sizeof status) {
        if (!Await(socket.get(), POLLIN, deadline))
            break;
        iovec iov{status + got, sizeof status - got};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket.get(), &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
        // Every descriptor that came is ours to close: the first is kept, any other let go.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
                c->cmsg_len < CMSG_LEN(0))
                continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof fd, sizeof fd);
                if (master < 0)
                    master = fd;
                else
                    ::close(fd);
            }
        }
    }
    const bool ok = got == sizeof status && status[0] == 0 && status[1] == 0 && status[2] == 0 &&
                    status[3] == 0;
    if (!ok && master >= 0) {
        ::close(master);
        master = -1;
    }
    return master;
}

std::string HomeOfProcess(int pid) {
    if (pid <= 0)
        return {};
    const std::optional<Environment> env = EnvironmentOfProcess(pid);
    if (!env)
        return {};
    return HomeFrom([&env](const char* name) { return EnvironmentValue(*env, name); });
}

}  // namespace zorian
