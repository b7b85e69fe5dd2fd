// The bridge's one connection to the radio daemon, driven by the bridge's poll loop rather than
// by threads of its own: a request whose answer the bridge needs before it goes on is called and
// waited for; a blocking read (a port's next result) is sent and its reply taken once the socket
// turns readable. Sent requests wait in the line until Flush or the next call, so that a result
// read and the write that follows it reach the daemon with one send and wake it once. The daemon
// handles one connection's requests in the order they came, so a port's close, sent after its
// result read, always finds that read there and ends it.
//
// One thread uses a line.
#pragma once

#include "win32/device.h"
#include "win32/device_frame.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorianctl {

class RadioLine {
  public:
    // Connects to the daemon at socketPath as a stack handle of the controller; null with the
    // reason's system error code set when that fails.
    static std::unique_ptr<RadioLine> Connect(const std::string& socketPath,
                                              const std::string& controller, DWORD& error);
    ~RadioLine();
    RadioLine(const RadioLine&) = delete;
    RadioLine& operator=(const RadioLine&) = delete;

    // The socket, for the poll loop: readable when replies of sent requests came.
    int fd() const { return fd_; }
    // Sends a request and waits for its reply. Replies to earlier sent requests that arrive
    // first stay, in order, for Take. On a broken line: not ok, ERROR_DEVICE_NOT_CONNECTED.
    win32::DeviceReply Call(uint32_t code, std::span<const uint8_t> in, uint32_t outCapacity);
    // Sends what Send queued and waits for the reply to the request `id` (one Send gave);
    // replies to others that arrive first stay, in order, for Take.
    win32::DeviceReply Await(uint32_t id);
    // Queues a request whose reply comes later through Take; its id, or 0 on a broken line.
    uint32_t Send(uint32_t code, std::span<const uint8_t> in, uint32_t outCapacity);
    // The same for a request whose input is `head` followed by `body` (a write's record and its
    // bytes), framed straight into the queue without a copy of its own.
    uint32_t Send(uint32_t code, std::span<const uint8_t> head, std::span<const uint8_t> body,
                  uint32_t outCapacity);
    // Sends what Send queued, in one piece.
    void Flush();
    // Takes what the socket holds without waiting; call when it is readable.
    void Receive();
    // The next reply to a sent request, in the order they came.
    std::optional<win32::frame::Reply> Take();
    // True once the daemon has gone (or sent what no daemon sends).
    bool broken() const { return broken_; }

  private:
    explicit RadioLine(int fd);
    // One recv of whatever has arrived (waiting for it or not); whole replies go to ready_.
    void Fill(bool wait);

    int fd_;
    uint32_t nextId_ = 1;
    std::vector<uint8_t> unsent_;  // frames of requests queued by Send (keeps its room)
    std::vector<uint8_t> buffer_;
    size_t end_ = 0;  // bytes of buffer_ received and not yet taken as replies
    std::deque<win32::frame::Reply> ready_;
    bool broken_ = false;
};

}  // namespace zorianctl
