// The bridge's RFCOMM ports on its controller: the port requests of the stack driver on one
// device connection, every reply's length checked before it is used, and the blocking reads of
// port results, one thread per port on a connection of their own.
#pragma once

#include "drivers/radio/bytes.h"
#include "win32/device.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zorianctl {

// What a request on a port came to.
enum class PortIo {
    Done,       // the request went through
    Ended,      // the port has no connection (or no longer exists)
    RadioGone,  // the radio daemon is gone
};

class RadioPorts {
  public:
    explicit RadioPorts(std::shared_ptr<win32::DeviceConnection> control)
        : control_(std::move(control)) {}

    // Starts the controller's stack when it is not running; false with a reason when the
    // controller stays down (detached or disabled).
    bool BringUp(std::string& error);

    // A client port paging peer's channel, or a server port listening on channel for any peer.
    // The handle (1 to 20), or nullopt with a reason.
    std::optional<uint16_t> Open(bool server, uint8_t channel, const zorian::BdAddr& peer,
                                 uint16_t serviceClass, std::string& error);
    PortIo SetMask(uint16_t handle, uint32_t mask);
    // Offers data; taken receives what the port accepted (possibly less than offered).
    PortIo Write(uint16_t handle, std::span<const uint8_t> data, size_t& taken);
    // Appends at most `room` bytes of what the port received to out.
    PortIo Read(uint16_t handle, size_t room, std::vector<uint8_t>& out);
    // True while the port is connected.
    bool Connected(uint16_t handle);
    void Close(uint16_t handle);

    // A server channel given out for the service class (0 when none is left).
    uint8_t AllocateChannel(uint16_t serviceClass, const std::string& name);
    void FreeChannel(uint8_t channel);

    // SDP record of a service on one of our channels: its handle, or 0 when refused.
    uint32_t AddServiceRecord(uint16_t serviceClass, const std::string& name, uint8_t channel);
    void DeleteServiceRecord(uint32_t record);

    // A BTM registration that asks for no events, for a watch (nullopt when refused).
    std::optional<uint32_t> RegisterWatch();
    void Deregister(uint32_t index);

    bool gone() const { return gone_; }

  private:
    win32::DeviceReply Call(uint32_t code, std::span<const uint8_t> in, uint32_t capacity);
    bool Sdp(uint32_t code, std::span<const uint8_t> in);

    std::shared_ptr<win32::DeviceConnection> control_;
    bool gone_ = false;
};

// One result of a port's blocking read.
struct PortNote {
    uint64_t link = 0;
    enum class Kind { Management, Events, ReaderEnded, RadioGone } kind = Kind::Events;
    uint32_t code = 0;  // management code or event bits
};

// Reads the results of one port until the port is closed, handing each to `deliver`.
class PortReader {
  public:
    // Room offered behind a result record: more than the radio's port queue holds, so that the
    // bytes a data event brings always empty it.
    static constexpr size_t kEventRoom = 32768;

    PortReader(std::shared_ptr<win32::DeviceConnection> connection, uint16_t handle, uint64_t link,
               std::function<void(const PortNote&)> deliver);
    ~PortReader();  // waits for the thread: close the port first
    PortReader(const PortReader&) = delete;
    PortReader& operator=(const PortReader&) = delete;

    // Lets the next result read take received bytes with a data event (once): they are kept
    // here, at most kEventRoom more, for Read.
    void OfferRoom() { roomOffered_ = true; }
    // Appends at most `room` received bytes to out: those a data event brought, else what one
    // port read of `ports` gets. Bytes come in the order the port received them.
    PortIo Read(RadioPorts& ports, size_t room, std::vector<uint8_t>& out);

  private:
    void Run();

    std::shared_ptr<win32::DeviceConnection> connection_;
    uint16_t handle_;
    uint64_t link_;
    std::function<void(const PortNote&)> deliver_;
    std::atomic<bool> roomOffered_{false};
    // Held across a port read: a data event's bytes, which came before anything a read gets
    // after them, are kept before the reader asks for its next result.
    std::mutex keptLock_;
    std::vector<uint8_t> kept_;
    std::thread thread_;
};

// Notices the radio daemon going away while no port has a read pending: blocks in the event
// read of a registration that asks for no events, which only the daemon's end makes fail.
class RadioWatch {
  public:
    RadioWatch(RadioPorts& ports, std::shared_ptr<win32::DeviceConnection> connection,
               std::function<void()> gone);
    ~RadioWatch();  // deregisters, which ends the read, and waits for the thread
    RadioWatch(const RadioWatch&) = delete;
    RadioWatch& operator=(const RadioWatch&) = delete;

  private:
    RadioPorts& ports_;
    std::optional<uint32_t> index_;
    std::thread thread_;
};

}  // namespace zorianctl
