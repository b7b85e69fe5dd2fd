#include "drivers/zorianctl/bridge_line.h"

#include "win32/device_socket.h"
#include "win32/errors.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorianctl {
namespace {

namespace frame = win32::frame;

// Room for the largest frame with its length field.
constexpr size_t kCapacity = frame::kMaxFrame + 4;

}  // namespace

RadioLine::RadioLine(int fd) : fd_(fd), buffer_(kCapacity) {}

RadioLine::~RadioLine() {
    ::close(fd_);
}

std::unique_ptr<RadioLine> RadioLine::Connect(const std::string& socketPath,
                                              const std::string& controller, DWORD& error) {
    const int fd = win32::OpenRadioSocket(socketPath, error);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<RadioLine> line(new RadioLine(fd));
    const frame::Hello hello{static_cast<uint8_t>(win32::DeviceKind::Stack), 0, controller};
    if (!win32::SendAll(fd, frame::EncodeHello(hello))) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // The hello's answer (id 0) is the first reply.
    while (line->ready_.empty() && !line->broken_)
        line->Fill(true);
    if (line->ready_.empty() || line->ready_.front().id != 0 || !line->ready_.front().ok) {
        error = !line->ready_.empty() && line->ready_.front().error ? line->ready_.front().error
                                                                    : ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    line->ready_.clear();
    return line;
}

uint32_t RadioLine::Send(uint32_t code, std::span<const uint8_t> in, uint32_t outCapacity) {
    return Send(code, in, {}, outCapacity);
}

uint32_t RadioLine::Send(uint32_t code, std::span<const uint8_t> head,
                         std::span<const uint8_t> body, uint32_t outCapacity) {
    const size_t in = head.size() + body.size();
    if (broken_ || in > frame::kMaxFrame - frame::kRequestHeader)
        return 0;
    const uint32_t id = nextId_++;
    if (nextId_ == 0)
        nextId_ = 1;
    frame::AppendRequest(unsent_, id, code, outCapacity, head, body);
    return id;
}

void RadioLine::Flush() {
    if (unsent_.empty() || broken_)
        return;
    if (!win32::SendAll(fd_, unsent_))
        broken_ = true;
    unsent_.clear();
}

win32::DeviceReply RadioLine::Call(uint32_t code, std::span<const uint8_t> in,
                                   uint32_t outCapacity) {
    const uint32_t id = Send(code, in, outCapacity);
    if (id == 0)
        return {false, broken_ ? ERROR_DEVICE_NOT_CONNECTED : ERROR_INVALID_PARAMETER, {}};
    return Await(id);
}

win32::DeviceReply RadioLine::Await(uint32_t id) {
    Flush();
    // Replies come in the order the daemon gave them: ours is the last of those waited for.
    for (size_t seen = 0; !broken_;) {
        for (; seen < ready_.size(); ++seen) {
            if (ready_[seen].id != id)
                continue;
            frame::Reply r = std::move(ready_[seen]);
            ready_.erase(ready_.begin() + static_cast<ptrdiff_t>(seen));
            return {r.ok, r.error, std::move(r.out)};
        }
        Fill(true);
    }
    return {false, ERROR_DEVICE_NOT_CONNECTED, {}};
}

void RadioLine::Receive() {
    if (!broken_)
        Fill(false);
}

std::optional<win32::frame::Reply> RadioLine::Take() {
    if (ready_.empty())
        return std::nullopt;
    frame::Reply r = std::move(ready_.front());
    ready_.pop_front();
    return r;
}

void RadioLine::Fill(bool wait) {
    ssize_t n;
    do
        n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, wait ? 0 : MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        broken_ = true;
        return;
    }
    end_ += static_cast<size_t>(n);
    size_t start = 0;
    while (end_ - start >= 4) {
        const uint32_t length = frame::GetU32(buffer_.data() + start);
        if (length > frame::kMaxFrame || length < frame::kReplyHeader - 4) {
            broken_ = true;
            return;
        }
        if (end_ - start - 4 < length)
            break;
        auto reply = frame::DecodeReply({buffer_.data() + start + 4, length});
        if (!reply) {
            broken_ = true;
            return;
        }
        ready_.push_back(std::move(*reply));
        start += 4 + length;
    }
    // What is left is the beginning of the next reply.
    std::memmove(buffer_.data(), buffer_.data() + start, end_ - start);
    end_ -= start;
}

}  // namespace zorianctl
