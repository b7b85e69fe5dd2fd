#include "drivers/radio/server.h"

#include "win32/awake_wait.h"
#include "win32/device_socket.h"
#include "win32/errors.h"

#include <fcntl.h>
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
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
#include <deque>
#include <vector>

namespace zorian {
namespace {

constexpr uint64_t kListenKey = 1;
constexpr uint64_t kSignalKey = 2;
constexpr uint64_t kStopKey = 3;
// Descriptors the core watches carry this bit and their number; connections count from 16.
constexpr uint64_t kWatchedFdKey = 1ull << 62;
constexpr size_t kMaxConnections = 512;
constexpr size_t kMaxLoops = 4;
// A process moves to another loop at most this often (ms), so that one that talks to processes
// on two loops does not go back and forth.
constexpr uint64_t kMoveGapMs = 1000;
// A client that stops reading its replies is cut off rather than buffered without end.
constexpr size_t kMaxPendingOutput = 4 * 1024 * 1024;
constexpr uint64_t kNoTimer = UINT64_MAX;
// How often a loop tries the core's lock again before it sleeps on it.
constexpr int kLockTries = 200;

uint64_t MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace

// A client's connection. Its reads, its partial frame and its session belong to its loop; its
// queue of outgoing frames is shared by every thread that answers it, under `lock`.
struct Server::Conn {
    ~Conn() {
        if (fd >= 0)
            ::close(fd);
    }
    uint64_t id = 0;
    int fd = -1;
    std::atomic<size_t> loop{0};  // the loop it belongs to; changed only by that loop
    // Its loop's alone:
    std::vector<uint8_t> in;
    uint64_t session = 0;
    pid_t pid = 0;  // the client's process
    bool dead = false;
    // Any thread's:
    std::atomic<bool> killed{false};
    std::mutex lock;
    std::deque<Outgoing> out;  // under lock, in the order the core's lock queued them
    size_t outBytes = 0;       // under lock: what `out` holds, the sent part of its first included
    size_t frontSent = 0;      // under lock: what of out.front() went out
    bool wantWrite = false;    // under lock: the loop's set asks for EPOLLOUT
    int loopEpollFd = -1;      // under lock: the set of the loop it belongs to
};

struct Server::Loop {
    size_t index = 0;
    int epollFd = -1;
    std::thread thread;
    uint64_t now = 0;                         // the clock when the turn's wait ended
    std::vector<uint8_t> readBuffer;          // what one read of a connection brought
    std::vector<std::shared_ptr<Conn>> sent;  // swapped with toFlush_ by each hold
};

Server::Server(Radio& radio, std::string socketPath, std::chrono::microseconds awake, size_t loops)
    : radio_(radio), path_(std::move(socketPath)), awake_(awake) {
    for (size_t i = 0; i < std::max<size_t>(loops, 1); ++i) {
        loops_.push_back(std::make_unique<Loop>());
        loops_.back()->index = i;
    }
    processesOfLoop_.resize(loops_.size());
}

size_t Server::DefaultLoops() {
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxLoops);
}

Server::~Server() {
    StopAll();
    for (auto& loop : loops_)
        if (loop->thread.joinable())
            loop->thread.join();
    radio_.fdInterest = nullptr;
    conns_.clear();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        if (!adopted_)
            ::unlink(path_.c_str());
    }
    for (auto& loop : loops_)
        if (loop->epollFd >= 0)
            ::close(loop->epollFd);
    if (signalFd_ >= 0)
        ::close(signalFd_);
    if (stopFd_ >= 0)
        ::close(stopFd_);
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
    // Blocked before any loop's thread starts, so that every thread inherits it and only loop 0
    // reads them, on its signalfd.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    ::sigprocmask(SIG_BLOCK, &mask, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    signalFd_ = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalFd_ < 0 || stopFd_ < 0)
        return 1;
    epoll_event ev{};
    ev.events = EPOLLIN;
    for (auto& loop : loops_) {
        loop->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        if (loop->epollFd < 0)
            return 1;
        ev.data.u64 = kStopKey;
        ::epoll_ctl(loop->epollFd, EPOLL_CTL_ADD, stopFd_, &ev);
    }
    const int mainSet = loops_[0]->epollFd;
    ev.data.u64 = kListenKey;
    ::epoll_ctl(mainSet, EPOLL_CTL_ADD, listenFd_, &ev);
    ev.data.u64 = kSignalKey;
    ::epoll_ctl(mainSet, EPOLL_CTL_ADD, signalFd_, &ev);
    radio_.fdInterest = [this](int fd, uint32_t events) { WatchFd(fd, events); };
    start_ = MonotonicMs();
    WithRadio(*loops_[0], 0, [] {});  // publishes when the first timer is due

    for (size_t i = 1; i < loops_.size(); ++i)
        loops_[i]->thread = std::thread([this, i] { Serve(*loops_[i]); });
    const int status = Serve(*loops_[0]);
    StopAll();
    for (auto& loop : loops_)
        if (loop->thread.joinable())
            loop->thread.join();
    return status;
}

void Server::StopAll() {
    const uint64_t one = 1;
    if (stopFd_ >= 0)
        (void)!::write(stopFd_, &one, sizeof one);
}

int Server::Serve(Loop& loop) {
    const bool main = &loop == loops_[0].get();
    bool busy = false;  // the last turn had requests to handle
    std::vector<uint64_t> dead;
    epoll_event events[64];
    for (;;) {
        uint64_t now = Elapsed();
        if (nextDue_.load(std::memory_order_relaxed) <= now)
            WithRadio(loop, now, [] {});  // the timers due run
        int timeout = -1;
        // Every loop sleeps no longer than the next timer, so that a timer set by a request on
        // one loop runs in time whichever loops are asleep.
        if (const uint64_t due = nextDue_.load(std::memory_order_relaxed); due != kNoTimer) {
            now = Elapsed();
            timeout = due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, 60000));
        }
        // While requests come, the next one most often comes within a packet's round trip:
        // staying awake for it spares the host that sends it the wake-up of this thread.
        auto awake = busy ? awake_ : std::chrono::microseconds(0);
        if (timeout >= 0)  // never past the next timer
            awake = std::min(awake, std::chrono::microseconds(timeout * 1000ll));
        const int n = win32::PollAwakeThenWait(
            awake, timeout, [&](int ms) { return ::epoll_wait(loop.epollFd, events, 64, ms); });
        if (n < 0 && errno != EINTR) {
            status_ = 1;
            StopAll();
            return 1;
        }
        busy = n > 0;
        loop.now = Elapsed();
        for (int i = 0; i < n; ++i) {
            const uint64_t key = events[i].data.u64;
            if (key == kStopKey)
                return status_;
            if (main && key == kSignalKey)
                return 0;
            if (main && key == kListenKey) {
                Accept();
                continue;
            }
            if (main && (key & kWatchedFdKey)) {
                const int fd = static_cast<int>(key & ~kWatchedFdKey);
                WithRadio(loop, loop.now, [&] {
                    if (!radio_.FdReady(fd, events[i].events))
                        WatchFd(fd, 0);
                });
                continue;
            }
            Conn* conn = nullptr;
            size_t processLoop = loop.index;
            {
                std::lock_guard g(connsLock_);
                auto it = conns_.find(key);
                if (it != conns_.end()) {
                    conn = it->second.get();  // stays: only its loop takes it out
                    processLoop = loopOfProcess_[conn->pid].loop;
                }
            }
            // A connection that has just moved here may still have an event on its old loop.
            if (!conn || conn->loop.load(std::memory_order_acquire) != loop.index)
                continue;
            if (events[i].events & EPOLLOUT)
                Flush(*conn);
            if (!conn->dead && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                OnReadable(loop, *conn);
            if (conn->dead || conn->killed.load(std::memory_order_relaxed))
                dead.push_back(key);
            else if (processLoop != loop.index)
                Move(*conn, processLoop);
        }
        for (uint64_t id : dead)
            Drop(loop, id, loop.now);
        dead.clear();
    }
}

template <typename Work>
void Server::WithRadio(Loop& loop, uint64_t now, Work&& work) {
    {
        // The holds are short: a thread that finds the core taken tries again for a moment
        // before it sleeps, as a sleep and the wake-up after it cost more than the wait.
        std::unique_lock hold(radioLock_, std::try_to_lock);
        for (int tries = 0; !hold.owns_lock() && tries < kLockTries; ++tries) {
            __builtin_ia32_pause();
            hold.try_lock();
        }
        if (!hold.owns_lock())
            hold.lock();
        radio_.AdvanceTo(std::max(now, radio_.Now()));
        work();
        requester_ = 0;
        loop.sent.swap(toFlush_);
        nextDue_.store(radio_.NextDue().value_or(kNoTimer), std::memory_order_relaxed);
    }
    // After the lock: a connection's frames were queued in the lock's order, and whichever
    // thread sends first sends them all in that order.
    for (auto& conn : loop.sent)
        Flush(*conn);
    loop.sent.clear();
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
            cred.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        auto conn = std::make_shared<Conn>();
        conn->id = nextConn_++;
        conn->fd = fd;
        conn->pid = cred.pid;
        {
            std::lock_guard g(connsLock_);
            if (conns_.size() >= kMaxConnections)
                continue;  // conn closes fd
            // A process's connections share a loop: a host's requests and the answers to them
            // come one after another on its handles, and a loop that has just answered one
            // is most often still awake for the next. A new process goes to the loop with the
            // fewest.
            auto [it, first] = loopOfProcess_.try_emplace(conn->pid);
            if (first) {
                it->second.loop = static_cast<size_t>(
                    std::min_element(processesOfLoop_.begin(), processesOfLoop_.end()) -
                    processesOfLoop_.begin());
                ++processesOfLoop_[it->second.loop];
            }
            ++it->second.conns;
            conn->loop = it->second.loop;
            conn->loopEpollFd = loops_[it->second.loop]->epollFd;
            conns_.emplace(conn->id, conn);
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = conn->id;
        ::epoll_ctl(conn->loopEpollFd, EPOLL_CTL_ADD, fd, &ev);
    }
}

void Server::OnReadable(Loop& loop, Conn& conn) {
    // One read takes what has arrived, up to a largest frame. A read that fills less than it
    // was offered has emptied the socket: the next byte comes with the next readiness, so no
    // read is spent on learning that nothing is left.
    loop.readBuffer.resize(win32::frame::kMaxFrame + 4);
    for (;;) {
        const ssize_t n = ::read(conn.fd, loop.readBuffer.data(), loop.readBuffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            conn.dead = true;
            return;
        }
        // Frames are taken from the read itself unless part of one is held from before.
        std::span<const uint8_t> bytes(loop.readBuffer.data(), static_cast<size_t>(n));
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
            HandleFrame(loop, conn, bytes.subspan(used + 4, len));
            used += 4 + len;
        }
        if (conn.dead)
            return;
        if (conn.in.empty())
            conn.in.assign(bytes.begin() + static_cast<ptrdiff_t>(used), bytes.end());
        else
            conn.in.erase(conn.in.begin(), conn.in.begin() + static_cast<ptrdiff_t>(used));
        if (static_cast<size_t>(n) < loop.readBuffer.size())
            return;
    }
}

void Server::HandleFrame(Loop& loop, Conn& conn, std::span<const uint8_t> body) {
    const uint64_t connId = conn.id;
    if (conn.session == 0) {
        auto hello = win32::frame::DecodeHello(body);
        if (!hello) {
            conn.dead = true;
            return;
        }
        WithRadio(loop, loop.now, [&] {
            uint32_t error = 0;
            // Said once for each time the radio fills up, not once for each hello it refuses:
            // the first refusal after the radio had room is said, however it filled (hellos or
            // zorianctl create).
            if (!radio_.Full())
                fullReported_ = false;
            Session* s = radio_.Open(hello->controller,
                                     static_cast<win32::DeviceKind>(hello->kind), hello->unit,
                                     error);
            if (!s && error == ERROR_NOT_ENOUGH_MEMORY) {
                if (!fullReported_)
                    std::fprintf(stderr,
                                 "zoriand: refused a handle on new controller \"%s\": the radio "
                                 "holds its most controllers (%zu, --max-controllers); remove "
                                 "some with zorianctl remove\n",
                                 hello->controller.c_str(), radio_.Options().maxControllers);
                fullReported_ = true;
            }
            Queue(connId, win32::frame::ReplyHeader(0, s != nullptr, s ? 0u : error, 0), {});
            if (s) {
                requester_ = conn.pid;
                conn.session = s->id;
                s->peerPid = conn.pid;
                if (s->controller)
                    s->controller->hostPid = conn.pid;
            } else
                conn.dead = true;
        });
        return;
    }
    auto request = win32::frame::DecodeRequest(body);
    if (!request) {
        conn.dead = true;
        return;
    }
    const uint32_t id = request->id;
    WithRadio(loop, loop.now, [&] {
        Session* s = radio_.FindSession(conn.session);
        if (!s) {
            conn.dead = true;
            return;
        }
        requester_ = conn.pid;
        radio_.Submit(*s, request->code, request->in, request->outCapacity,
                      [this, connId, id](Reply r) {
                          // Output that no frame can carry fails in words the client reads,
                          // rather than as a frame it must drop.
                          if (r.out.size() > win32::frame::kMaxFrame - win32::frame::kReplyHeader)
                              r = Reply{false, ERROR_INSUFFICIENT_BUFFER, {}};
                          const auto head = win32::frame::ReplyHeader(id, r.ok, r.error,
                                                                      r.out.size());
                          Queue(connId, head, std::move(r.out));
                      });
    });
}

void Server::Queue(uint64_t connId, const win32::frame::Header& head, Bytes body) {
    std::shared_ptr<Conn> conn;
    {
        std::lock_guard g(connsLock_);
        auto it = conns_.find(connId);
        if (it == conns_.end())
            return;
        conn = it->second;
        if (requester_ != 0 && conn->pid != requester_)
            Together(requester_, conn->pid);
    }
    {
        std::lock_guard g(conn->lock);
        if (conn->killed.load(std::memory_order_relaxed))
            return;
        conn->outBytes += head.size() + body.size();
        if (conn->outBytes > kMaxPendingOutput) {
            Kill(*conn);
            return;
        }
        conn->out.push_back(Outgoing{head, std::move(body)});
    }
    toFlush_.push_back(std::move(conn));
}

void Server::Flush(Conn& conn) {
    std::lock_guard g(conn.lock);
    while (!conn.out.empty() && !conn.killed.load(std::memory_order_relaxed)) {
        const Outgoing& frame = conn.out.front();
        const size_t total = frame.head.size() + frame.body.size();
        const ssize_t n = win32::SendRest(conn.fd, frame.head, frame.body, conn.frontSent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            Kill(conn);
            return;
        }
        conn.frontSent += static_cast<size_t>(n);
        if (conn.frontSent == total) {
            conn.outBytes -= total;
            conn.frontSent = 0;
            conn.out.pop_front();
        }
    }
    // The rest goes when the socket takes more: the connection's loop is told to wait for that.
    const bool want = !conn.out.empty() && !conn.killed.load(std::memory_order_relaxed);
    if (want == conn.wantWrite)
        return;
    conn.wantWrite = want;
    epoll_event ev{};
    ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
    ev.data.u64 = conn.id;
    ::epoll_ctl(conn.loopEpollFd, EPOLL_CTL_MOD, conn.fd, &ev);
}

void Server::Together(pid_t requester, pid_t answered) {
    auto from = loopOfProcess_.find(requester);
    auto to = loopOfProcess_.find(answered);
    if (from == loopOfProcess_.end() || to == loopOfProcess_.end() ||
        from->second.loop == to->second.loop)
        return;
    // The process on the loop with more processes goes to the other, so that the loops stay
    // as evenly loaded as the pairs allow.
    const uint64_t now = radio_.Now();
    const bool requesterMoves =
        processesOfLoop_[from->second.loop] > processesOfLoop_[to->second.loop];
    ProcessLoop& mover = requesterMoves ? from->second : to->second;
    const size_t target = requesterMoves ? to->second.loop : from->second.loop;
    if (mover.moved && now - mover.movedAt < kMoveGapMs)
        return;
    --processesOfLoop_[mover.loop];
    ++processesOfLoop_[target];
    mover.loop = target;
    mover.moved = true;
    mover.movedAt = now;
}

void Server::Move(Conn& conn, size_t to) {
    std::lock_guard g(conn.lock);
    ::epoll_ctl(conn.loopEpollFd, EPOLL_CTL_DEL, conn.fd, nullptr);
    conn.loopEpollFd = loops_[to]->epollFd;
    // Its reads and its session are the new loop's from here.
    conn.loop.store(to, std::memory_order_release);
    epoll_event ev{};
    ev.events = EPOLLIN | (conn.wantWrite ? EPOLLOUT : 0u);
    ev.data.u64 = conn.id;
    ::epoll_ctl(conn.loopEpollFd, EPOLL_CTL_ADD, conn.fd, &ev);
}

void Server::Kill(Conn& conn) {
    conn.killed = true;
    conn.out.clear();
    conn.outBytes = 0;
    conn.frontSent = 0;
    // Its loop sees the hang-up and drops it, whichever thread found it broken.
    ::shutdown(conn.fd, SHUT_RDWR);
}

void Server::WatchFd(int fd, uint32_t events) {
    const int mainSet = loops_[0]->epollFd;
    if (events == 0) {
        ::epoll_ctl(mainSet, EPOLL_CTL_DEL, fd, nullptr);
        return;
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = kWatchedFdKey | static_cast<uint64_t>(fd);
    if (::epoll_ctl(mainSet, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT)
        ::epoll_ctl(mainSet, EPOLL_CTL_ADD, fd, &ev);
}

void Server::Drop(Loop& loop, uint64_t connId, uint64_t now) {
    std::shared_ptr<Conn> conn;
    {
        std::lock_guard g(connsLock_);
        auto it = conns_.find(connId);
        if (it == conns_.end())
            return;
        conn = std::move(it->second);
        conns_.erase(it);
        if (auto process = loopOfProcess_.find(conn->pid);
            process != loopOfProcess_.end() && --process->second.conns == 0) {
            --processesOfLoop_[process->second.loop];
            loopOfProcess_.erase(process);
        }
    }
    {
        std::lock_guard g(conn->lock);
        ::epoll_ctl(conn->loopEpollFd, EPOLL_CTL_DEL, conn->fd, nullptr);
    }
    // The host's end: its parked reads complete into nothing, its stack stops when this was
    // its last handle, and its peers see its links go.
    if (conn->session != 0)
        WithRadio(loop, now, [&] {
            if (Session* s = radio_.FindSession(conn->session))
                radio_.Close(*s);
        });
    // The descriptor closes with the last holder: a thread still sending to it holds it.
}

}  // namespace zorian
