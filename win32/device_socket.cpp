#include "win32/device_socket.h"

#include "win32/awake_wait.h"
#include "win32/device_frame.h"
#include "win32/errors.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace win32 {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// How long a thread waiting for a reply stays awake before it sleeps: most replies come within
// a few tens of microseconds of the request, and a port reader's next data event, while a
// transfer runs, within a packet's round trip.
constexpr std::chrono::microseconds kAwakeForReply{200};

// Takes replies off a socket: each recv takes whatever has arrived, often a whole reply or
// several, and the bytes of the next reply stay for the next call. Only one thread reads at a
// time, so a poll that finds input leaves it for that thread's recv.
class ReplyReader {
  public:
    explicit ReplyReader(int fd) : fd_(fd), buffer_(kCapacity) {}

    // The next reply, waited for; or, `ifCome`, nullopt with `notYet` set at once when nothing
    // of it is buffered or on the socket (the first recv then neither polls nor blocks).
    std::optional<frame::Reply> Next(bool ifCome, bool& notYet) {
        notYet = false;
        for (;;) {
            if (auto reply = Take())
                return reply;
            if (bad_)
                return std::nullopt;
            if (start_ > 0) {
                std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
                end_ -= start_;
                start_ = 0;
            }
            // The wait is a poll for input, not a blocking recv: a thread asleep in recv is also
            // woken whenever the daemon reads this socket's last request (the room it frees
            // wakes every sleeper on the socket), and would only go back to sleep until the
            // reply comes; a poll for input sleeps through that. It sleeps only after it has
            // polled awake for a moment, since the reply most often comes sooner.
            // Bytes of the reply already buffered: the rest is on its way, and waited for.
            const bool tryOnly = std::exchange(ifCome, false) && end_ == 0;
            if (!tryOnly) {
                pollfd input{fd_, POLLIN, 0};
                const int ready = PollAwakeThenWait(kAwakeForReply, -1,
                                                    [&](int ms) { return ::poll(&input, 1, ms); });
                if (ready < 0) {
                    if (errno == EINTR)
                        continue;
                    return std::nullopt;
                }
            }
            const ssize_t n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_,
                                     tryOnly ? MSG_DONTWAIT : 0);
            if (n < 0 && errno == EINTR) {
                ifCome = tryOnly;
                continue;
            }
            if (n < 0 && tryOnly && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                notYet = true;
                return std::nullopt;
            }
            if (n <= 0)
                return std::nullopt;
            end_ += static_cast<size_t>(n);
        }
    }

  private:
    // Room for the largest frame with its length field.
    static constexpr size_t kCapacity = frame::kMaxFrame + 4;

    // The reply held whole in the buffer, if there is one.
    std::optional<frame::Reply> Take() {
        if (end_ - start_ < 4)
            return std::nullopt;
        const uint32_t n = frame::GetU32(buffer_.data() + start_);
        if (n > frame::kMaxFrame || n < frame::kReplyHeader - 4) {
            bad_ = true;
            return std::nullopt;
        }
        if (end_ - start_ - 4 < n)
            return std::nullopt;
        auto reply = frame::DecodeReply({buffer_.data() + start_ + 4, n});
        start_ += 4 + n;
        if (!reply)
            bad_ = true;
        return reply;
    }

    int fd_;
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    size_t end_ = 0;
    bool bad_ = false;
};

// One handle's connection. Requests carry ids so that several threads can wait on one handle;
// whichever waiter finds no one reading the socket reads the next reply and hands it to its
// owner, so no thread of our own is needed. A posted request's answer is kept the same way, by
// whichever thread reads it, until its Wait takes it.
class SocketConnection final : public DeviceConnection,
                               public std::enable_shared_from_this<SocketConnection> {
  public:
    SocketConnection(int fd, std::unique_ptr<ReplyReader> reader)
        : fd_(fd), reader_(std::move(reader)) {}
    ~SocketConnection() override { ::close(fd_); }

    DeviceReply Control(DWORD code, std::span<const uint8_t> in, DWORD outCapacity) override {
        DeviceReply refused;
        const uint32_t id = Send(code, in, outCapacity, refused);
        return id ? *Await(id, false) : refused;
    }

    std::unique_ptr<PendingReply> Post(DWORD code, std::span<const uint8_t> in,
                                       DWORD outCapacity) override;

    int AnswerDescriptor() const override { return fd_; }

    // Waits for the answer of request `id`, reading the socket while no other waiter does; with
    // `ifCome`, nullopt at once when nothing of an answer is there for it to read (the request
    // stays waiting).
    std::optional<DeviceReply> Await(uint32_t id, bool ifCome) {
        std::unique_lock lk(lock_);
        for (;;) {
            auto it = waiting_.find(id);
            if (it->second) {
                DeviceReply r = std::move(*it->second);
                waiting_.erase(it);
                return r;
            }
            if (closed_) {
                waiting_.erase(it);
                return DeviceReply{true, 0, {}};
            }
            if (broken_) {
                waiting_.erase(it);
                return DeviceReply{false, ERROR_DEVICE_NOT_CONNECTED, {}};
            }
            if (!reading_) {
                reading_ = true;
                lk.unlock();
                bool notYet = false;
                auto reply = reader_->Next(ifCome, notYet);
                lk.lock();
                reading_ = false;
                if (notYet) {
                    cv_.notify_all();
                    return std::nullopt;
                }
                if (!reply) {
                    if (!closed_)
                        broken_ = true;
                } else if (auto slot = waiting_.find(reply->id); slot != waiting_.end()) {
                    slot->second = DeviceReply{reply->ok, reply->error, std::move(reply->out)};
                }
                cv_.notify_all();
                continue;
            }
            cv_.wait(lk);
        }
    }

    // A posted request whose answer no one will take: the answer is dropped when it comes.
    void Forget(uint32_t id) {
        std::lock_guard lk(lock_);
        waiting_.erase(id);
    }

    void Close() override {
        {
            std::lock_guard g(lock_);
            closed_ = true;
        }
        ::shutdown(fd_, SHUT_RDWR);
        cv_.notify_all();
    }

  private:
    // Sends a request and makes the slot its answer goes to: its id, or 0 with `refused` set
    // when the request cannot go.
    uint32_t Send(DWORD code, std::span<const uint8_t> in, DWORD outCapacity,
                  DeviceReply& refused) {
        if (in.size() > frame::kMaxFrame - frame::kRequestHeader) {
            refused = {false, ERROR_INVALID_PARAMETER, {}};
            return 0;
        }
        std::unique_lock lk(lock_);
        if (closed_) {
            refused = {false, ERROR_INVALID_HANDLE, {}};
            return 0;
        }
        if (broken_) {
            refused = {false, ERROR_DEVICE_NOT_CONNECTED, {}};
            return 0;
        }
        const uint32_t id = nextId_++;
        if (nextId_ == 0)
            nextId_ = 1;
        waiting_[id];
        lk.unlock();
        bool sent;
        {
            std::lock_guard w(writeLock_);
            sent = SendAll(fd_, frame::RequestHeader(id, code, outCapacity, in.size()), in);
        }
        if (!sent) {
            lk.lock();
            if (!closed_)
                broken_ = true;
        }
        return id;
    }

    int fd_;
    std::unique_ptr<ReplyReader> reader_;  // used by the one waiter that reads the socket
    std::mutex writeLock_;
    std::mutex lock_;
    std::condition_variable cv_;
    uint32_t nextId_ = 1;
    std::unordered_map<uint32_t, std::optional<DeviceReply>> waiting_;
    bool reading_ = false;
    bool closed_ = false;
    bool broken_ = false;
};

class PostedRequest final : public PendingReply {
  public:
    PostedRequest(std::shared_ptr<SocketConnection> connection, uint32_t id)
        : connection_(std::move(connection)), id_(id) {}
    ~PostedRequest() override {
        if (id_)
            connection_->Forget(id_);
    }
    std::optional<DeviceReply> TakeIfCome() override {
        auto reply = connection_->Await(id_, true);
        if (reply)
            id_ = 0;
        return reply;
    }

  private:
    std::shared_ptr<SocketConnection> connection_;
    uint32_t id_;
};

std::unique_ptr<PendingReply> SocketConnection::Post(DWORD code, std::span<const uint8_t> in,
                                                     DWORD outCapacity) {
    DeviceReply refused;
    const uint32_t id = Send(code, in, outCapacity, refused);
    if (!id)
        return DeviceConnection::Post(code, in, outCapacity);
    return std::make_unique<PostedRequest>(shared_from_this(), id);
}

}  // namespace

std::string RadioFolder() {
    if (std::string dir = Env("MORVANE_RADIO_DIR"); !dir.empty())
        return dir;
    if (std::string run = Env("XDG_RUNTIME_DIR"); !run.empty())
        return run + "/zorian";
    return "/tmp/zorian-" + std::to_string(::geteuid());
}

std::string RadioSocketPath() {
    return RadioFolder() + "/socket";
}

std::string RadioControllerName() {
    if (std::string c = Env("MORVANE_CONTROLLER"); !c.empty())
        return c;
    if (std::string i = Env("MORVANE_INSTANCE"); !i.empty())
        return i;
    return "default";
}

bool CheckRadioFolder(const std::string& folder, std::string& reason) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        reason = folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = folder + " is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        reason = folder + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        reason = folder + " is open to other users (mode must be 0700)";
        return false;
    }
    return true;
}

bool PrepareRadioFolder(const std::string& folder, std::string& reason) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = folder + ": " + std::strerror(errno);
        return false;
    }
    return CheckRadioFolder(folder, reason);
}

ssize_t SendRest(int fd, std::span<const uint8_t> head, std::span<const uint8_t> body,
                 size_t done) {
    const size_t headDone = std::min(done, head.size());
    const size_t bodyDone = done - headDone;
    iovec pieces[2] = {{const_cast<uint8_t*>(head.data()) + headDone, head.size() - headDone},
                       {const_cast<uint8_t*>(body.data()) + bodyDone, body.size() - bodyDone}};
    msghdr message{};
    const bool headLeft = headDone < head.size();
    message.msg_iov = headLeft ? pieces : pieces + 1;
    message.msg_iovlen = headLeft ? 2 : 1;
    return ::sendmsg(fd, &message, MSG_NOSIGNAL);
}

bool SendAll(int fd, std::span<const uint8_t> head, std::span<const uint8_t> body) {
    const size_t total = head.size() + body.size();
    size_t done = 0;
    while (done < total) {
        const ssize_t n = SendRest(fd, head, body, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int OpenRadioSocket(const std::string& socketPath, DWORD& error) {
    const auto slash = socketPath.rfind('/');
    std::string reason;
    // Only a failed lstat in the check sets errno; every other refusal is access denied, so a
    // value left over from an earlier call must not be read as "not found".
    errno = 0;
    if (slash != std::string::npos && slash > 0 &&
        !CheckRadioFolder(socketPath.substr(0, slash), reason)) {
        error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(addr.sun_path)) {
        error = ERROR_INVALID_NAME;
        return -1;
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = ERROR_TOO_MANY_OPEN_FILES;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        error = ERROR_FILE_NOT_FOUND;
        return -1;
    }
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        ::close(fd);
        error = ERROR_ACCESS_DENIED;
        return -1;
    }
    return fd;
}

std::shared_ptr<DeviceConnection> ConnectRadio(const std::string& socketPath,
                                               const DeviceName& name,
                                               const std::string& controller, DWORD& error) {
    const int fd = OpenRadioSocket(socketPath, error);
    if (fd < 0)
        return nullptr;
    frame::Hello hello{static_cast<uint8_t>(name.kind), name.unit, controller};
    auto reader = std::make_unique<ReplyReader>(fd);
    std::optional<frame::Reply> reply;
    bool notYet = false;
    if (SendAll(fd, frame::EncodeHello(hello)))
        reply = reader->Next(false, notYet);
    if (!reply || reply->id != 0 || !reply->ok) {
        ::close(fd);
        error = reply && reply->error ? reply->error : ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    return std::make_shared<SocketConnection>(fd, std::move(reader));
}

}  // namespace win32
