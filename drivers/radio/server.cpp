#include "drivers/radio/server.h"

#include "win32/awake_wait.h"
#include "win32/device_frame.h"
#include "win32/device_socket.h"
#include "win32/errors.h"

#include <fcntl.h>
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zorian {
namespace {

constexpr uint64_t kListenKey = 1;
constexpr uint64_t kSignalKey = 2;
// Descriptors the core watches carry this bit and their number; connections count from 16.
constexpr uint64_t kWatchedFdKey = 1ull << 62;
constexpr size_t kMaxConnections = 512;
// A client that stops reading its replies is cut off rather than buffered without end.
constexpr size_t kMaxPendingOutput = 4 * 1024 * 1024;

uint64_t MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace

struct Server::Conn {
    uint64_t id = 0;
    int fd = -1;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    uint64_t session = 0;
    pid_t pid = 0;  // the client's process
    bool dead = false;
    bool wantWrite = false;
};

Server::Server(Radio& radio, std::string socketPath, std::chrono::microseconds awake)
    : radio_(radio), path_(std::move(socketPath)), awake_(awake) {}

Server::~Server() {
    radio_.fdInterest = nullptr;
    for (auto& [id, conn] : conns_)
        ::close(conn->fd);
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        if (!adopted_)
            ::unlink(path_.c_str());
    }
    if (epollFd_ >= 0)
        ::close(epollFd_);
    if (signalFd_ >= 0)
        ::close(signalFd_);
}

uint64_t Server::Elapsed() const {
    return MonotonicMs() - start_;
}

bool Server::Listen(std::string& reason) {
    const int passed = ::sd_listen_fds(1);
    if (passed > 1) {
        reason = "systemd passed " + std::to_string(passed) + " sockets; zoriand serves one";
        return false;
    }
    if (passed == 1)
        return Adopt(SD_LISTEN_FDS_START, reason);
    const auto slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0 &&
        !win32::PrepareRadioFolder(path_.substr(0, slash), reason))
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof(addr.sun_path)) {
        reason = "socket path too long: " + path_;
        return false;
    }
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    // A socket file that nobody answers on is left from a daemon that died: take its place.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        const bool answered =
            ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        ::close(probe);
        if (answered) {
            reason = "another zoriand serves " + path_;
            return false;
        }
    }
    ::unlink(path_.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::chmod(path_.c_str(), 0600) != 0 || ::listen(listenFd_, 64) != 0) {
        reason = path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool Server::Adopt(int fd, std::string& reason) {
    sockaddr_un addr{};
    socklen_t len = sizeof(addr);
    if (::sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) <= 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        len <= offsetof(sockaddr_un, sun_path) || addr.sun_path[0] == 0) {
        reason = "the socket systemd passed is not a listening UNIX stream socket with a path";
        return false;
    }
    path_.assign(addr.sun_path, ::strnlen(addr.sun_path, len - offsetof(sockaddr_un, sun_path)));
    // The unit makes the folder 0700; one that is open to others is refused as on a start of
    // our own.
    const auto slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0 &&
        !win32::CheckRadioFolder(path_.substr(0, slash), reason))
        return false;
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 ||
        ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        reason = path_ + ": " + std::strerror(errno);
        return false;
    }
    listenFd_ = fd;
    adopted_ = true;
    return true;
}

int Server::Run() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    ::sigprocmask(SIG_BLOCK, &mask, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    signalFd_ = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (signalFd_ < 0 || epollFd_ < 0)
        return 1;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenKey;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev);
    ev.data.u64 = kSignalKey;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, signalFd_, &ev);
    radio_.fdInterest = [this](int fd, uint32_t events) { WatchFd(fd, events); };
    start_ = MonotonicMs();

    bool busy = false;  // the last turn had requests to handle
    for (;;) {
        radio_.AdvanceTo(Elapsed());
        int timeout = -1;
        if (auto due = radio_.NextDue()) {
            const uint64_t now = Elapsed();
            timeout = *due <= now ? 0 : static_cast<int>(std::min<uint64_t>(*due - now, 60000));
        }
        epoll_event events[64];
        // While requests come, the next one most often comes within a packet's round trip:
        // staying awake for it spares the host that sends it the wake-up of this thread.
        auto awake = busy ? awake_ : std::chrono::microseconds(0);
        if (timeout >= 0)  // never past the next timer
            awake = std::min(awake, std::chrono::microseconds(timeout * 1000ll));
        const int n = win32::PollAwakeThenWait(
            awake, timeout, [&](int ms) { return ::epoll_wait(epollFd_, events, 64, ms); });
        if (n < 0 && errno != EINTR)
            return 1;
        busy = n > 0;
        radio_.AdvanceTo(Elapsed());
        for (int i = 0; i < n; ++i) {
            const uint64_t key = events[i].data.u64;
            if (key == kSignalKey)
                return 0;
            if (key == kListenKey) {
                Accept();
                continue;
            }
            if (key & kWatchedFdKey) {
                const int fd = static_cast<int>(key & ~kWatchedFdKey);
                if (!radio_.FdReady(fd, events[i].events))
                    WatchFd(fd, 0);
                continue;
            }
            auto it = conns_.find(key);
            if (it == conns_.end())
                continue;
            Conn& conn = *it->second;
            if (events[i].events & EPOLLOUT)
                Flush(conn);
            if (!conn.dead && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                OnReadable(conn);
        }
        std::vector<uint64_t> dead;
        for (auto& [id, conn] : conns_)
            if (conn->dead)
                dead.push_back(id);
        for (uint64_t id : dead)
            Drop(id);
    }
}

void Server::Accept() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        ucred cred{};
        socklen_t len = sizeof(cred);
        // Only this user's processes may drive the radio.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            cred.uid != ::geteuid() || conns_.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        auto conn = std::make_unique<Conn>();
        conn->id = nextConn_++;
        conn->fd = fd;
        conn->pid = cred.pid;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = conn->id;
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
        conns_.emplace(conn->id, std::move(conn));
    }
}

void Server::OnReadable(Conn& conn) {
    // One read takes what has arrived, up to a largest frame. A read that fills less than it
    // was offered has emptied the socket: the next byte comes with the next readiness, so no
    // read is spent on learning that nothing is left.
    readBuffer_.resize(win32::frame::kMaxFrame + 4);
    for (;;) {
        const ssize_t n = ::read(conn.fd, readBuffer_.data(), readBuffer_.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            conn.dead = true;
            return;
        }
        // Frames are taken from the read itself unless part of one is held from before.
        std::span<const uint8_t> bytes(readBuffer_.data(), static_cast<size_t>(n));
        if (!conn.in.empty()) {
            conn.in.insert(conn.in.end(), bytes.begin(), bytes.end());
            bytes = conn.in;
        }
        size_t used = 0;
        while (!conn.dead && bytes.size() - used >= 4) {
            const uint32_t len = win32::frame::GetU32(bytes.data() + used);
            if (len > win32::frame::kMaxFrame) {
                conn.dead = true;
                return;
            }
            if (bytes.size() - used - 4 < len)
                break;
            HandleFrame(conn, bytes.subspan(used + 4, len));
            used += 4 + len;
        }
        if (conn.dead)
            return;
        if (conn.in.empty())
            conn.in.assign(bytes.begin() + static_cast<ptrdiff_t>(used), bytes.end());
        else
            conn.in.erase(conn.in.begin(), conn.in.begin() + static_cast<ptrdiff_t>(used));
        if (static_cast<size_t>(n) < readBuffer_.size())
            return;
    }
}

void Server::HandleFrame(Conn& conn, std::span<const uint8_t> body) {
    const uint64_t connId = conn.id;
    if (conn.session == 0) {
        auto hello = win32::frame::DecodeHello(body);
        if (!hello) {
            conn.dead = true;
            return;
        }
        uint32_t error = 0;
        // Said once for each time the radio fills up, not once for each hello it refuses: the
        // first refusal after the radio had room is said, however it filled (hellos or
        // zorianctl create).
        if (!radio_.Full())
            fullReported_ = false;
        Session* s = radio_.Open(hello->controller, static_cast<win32::DeviceKind>(hello->kind),
                                 hello->unit, error);
        if (!s && error == ERROR_NOT_ENOUGH_MEMORY) {
            if (!fullReported_)
                std::fprintf(stderr,
                             "zoriand: refused a handle on new controller \"%s\": the radio "
                             "holds its most controllers (%zu, --max-controllers); remove some "
                             "with zorianctl remove\n",
                             hello->controller.c_str(), radio_.Options().maxControllers);
            fullReported_ = true;
        }
        Send(connId, win32::frame::ReplyHeader(0, s != nullptr, s ? 0u : error, 0), {});
        if (s) {
            conn.session = s->id;
            s->peerPid = conn.pid;
            if (s->controller)
                s->controller->hostPid = conn.pid;
        } else
            conn.dead = true;
        return;
    }
    auto request = win32::frame::DecodeRequest(body);
    Session* s = radio_.FindSession(conn.session);
    if (!request || !s) {
        conn.dead = true;
        return;
    }
    const uint32_t id = request->id;
    radio_.Submit(
        *s, request->code, request->in, request->outCapacity, [this, connId, id](Reply r) {
            // Output that no frame can carry fails in words the client reads, rather than as a
            // frame it must drop.
            if (r.out.size() > win32::frame::kMaxFrame - win32::frame::kReplyHeader)
                r = Reply{false, ERROR_INSUFFICIENT_BUFFER, {}};
            Send(connId, win32::frame::ReplyHeader(id, r.ok, r.error, r.out.size()), r.out);
        });
}

// Sends what the socket takes of head and body without waiting; marks the connection dead when
// it failed.
size_t Server::SendNow(Conn& conn, std::span<const uint8_t> head, std::span<const uint8_t> body) {
    const size_t total = head.size() + body.size();
    size_t sent = 0;
    while (sent < total) {
        const ssize_t n = win32::SendRest(conn.fd, head, body, sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            conn.dead = true;
            break;
        }
        sent += static_cast<size_t>(n);
    }
    return sent;
}

void Server::Send(uint64_t connId, std::span<const uint8_t> head, std::span<const uint8_t> body) {
    auto it = conns_.find(connId);
    if (it == conns_.end() || it->second->dead)
        return;
    Conn& conn = *it->second;
    size_t sent = 0;
    if (conn.out.empty()) {
        // Nothing queued before it: the frame goes straight out, and only what the socket does
        // not take now waits for its readiness.
        sent = SendNow(conn, head, body);
        if (conn.dead || sent == head.size() + body.size())
            return;
    }
    if (sent < head.size())
        conn.out.insert(conn.out.end(), head.begin() + static_cast<ptrdiff_t>(sent), head.end());
    const size_t bodySent = sent > head.size() ? sent - head.size() : 0;
    conn.out.insert(conn.out.end(), body.begin() + static_cast<ptrdiff_t>(bodySent), body.end());
    if (conn.out.size() > kMaxPendingOutput) {
        conn.dead = true;
        return;
    }
    UpdateInterest(conn);  // the rest goes when the socket takes more
}

void Server::Flush(Conn& conn) {
    const size_t sent = SendNow(conn, conn.out);
    if (conn.dead)
        return;
    conn.out.erase(conn.out.begin(), conn.out.begin() + static_cast<ptrdiff_t>(sent));
    UpdateInterest(conn);
}

void Server::UpdateInterest(Conn& conn) {
    const bool want = !conn.out.empty();
    if (want == conn.wantWrite)
        return;
    conn.wantWrite = want;
    epoll_event ev{};
    ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
    ev.data.u64 = conn.id;
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, conn.fd, &ev);
}

void Server::WatchFd(int fd, uint32_t events) {
    if (events == 0) {
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        return;
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = kWatchedFdKey | static_cast<uint64_t>(fd);
    if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT)
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
}

void Server::Drop(uint64_t connId) {
    auto it = conns_.find(connId);
    if (it == conns_.end())
        return;
    std::unique_ptr<Conn> conn = std::move(it->second);
    conns_.erase(it);
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, conn->fd, nullptr);
    ::close(conn->fd);
    // The host's end: its parked reads complete into nothing, its stack stops when this was
    // its last handle, and its peers see its links go.
    if (Session* s = radio_.FindSession(conn->session))
        radio_.Close(*s);
}

}  // namespace zorian
