// The bridge's RFCOMM ports on its controller: the port requests of the stack driver on the
// bridge's line to the radio, every reply's length checked before it is used, and the records
// of port results, whose reads the bridge's loop sends and takes itself.
#pragma once

#include "drivers/radio/bytes.h"
#include "drivers/zorianctl/bridge_line.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorianctl {

// What a request on a port came to.
enum class PortIo {
    Done,       // the request went through
    Ended,      // the port has no connection (or no longer exists)
    RadioGone,  // the radio daemon is gone
};

// A port the radio opened: its handle, and the generation that tells it from the handle's
// earlier and later ports.
struct OpenPort {
    uint16_t handle = 0;
    uint32_t generation = 0;
};

// Writes go on a line of their own, `writes`, whose replies the bridge's loop does not watch:
// the reply to a write, which the daemon gives at once, then wakes nobody; it is taken when the
// bridge next needs to know what the port took (FinishWrite). Everything else, the result reads
// among it, goes on `line`.
class RadioPorts {
  public:
    RadioPorts(RadioLine& line, RadioLine& writes) : line_(line), writes_(writes) {}

    // Starts the controller's stack when it is not running; false with a reason when the
    // controller stays down (detached or disabled).
    bool BringUp(std::string& error);

    // A client port paging peer's channel, or a server port listening on channel for any peer.
    // The port (handle 1 to 20), or nullopt with a reason.
    std::optional<OpenPort> Open(bool server, uint8_t channel, const zorian::BdAddr& peer,
                                 uint16_t serviceClass, std::string& error);
    PortIo SetMask(uint16_t handle, uint32_t mask);
    // Offers data without waiting for the answer; the write's id, or 0 when the radio is gone.
    uint32_t StartWrite(uint16_t handle, std::span<const uint8_t> data);
    // Waits for the answer to the write `id` that offered `offered` bytes; taken receives what
    // the port accepted (possibly less than offered).
    PortIo FinishWrite(uint32_t id, size_t offered, size_t& taken);
    // Appends at most `room` bytes of what the port received to out.
    PortIo Read(uint16_t handle, size_t room, std::vector<uint8_t>& out);
    void Close(uint16_t handle);

    // A server channel given out for the service class (0 when none is left).
    uint8_t AllocateChannel(uint16_t serviceClass, const std::string& name);
    void FreeChannel(uint8_t channel);

    // SDP record of a service on one of our channels: its handle, or 0 when refused.
    uint32_t AddServiceRecord(uint16_t serviceClass, const std::string& name, uint8_t channel);
    void DeleteServiceRecord(uint32_t record);

    // Sends the port's next result read, with room for `room` received bytes behind the
    // record; its id (0 when the radio is gone). The reply comes through the line's Take. The
    // read names the port by its generation: should the handle hold a later port by the time
    // the read arrives, the radio answers it "port gone" rather than park it on that port.
    uint32_t AskResult(const OpenPort& port, size_t room);

    bool gone() const { return line_.broken() || writes_.broken(); }

  private:
    win32::DeviceReply Call(uint32_t code, std::span<const uint8_t> in, uint32_t capacity);
    bool Sdp(uint32_t code, std::span<const uint8_t> in);

    RadioLine& line_;
    RadioLine& writes_;
};

// One result of a port's result read, as the bridge handles it.
struct PortNote {
    enum class Kind { Management, Events, ReaderEnded } kind = Kind::Events;
    uint32_t code = 0;  // management code or event bits
    // A data event that brought what the port's queue held (less than the room offered): no
    // read of the port is needed for it.
    bool emptied = false;
};

// Room offered behind a result record: more than the radio's port queue holds, so that the bytes
// a data event brings empty it.
inline constexpr size_t kEventRoom = 32768;

// What the reply to a result read of port `handle` that offered `room` bytes says: nullopt
// when it reports nothing (handle 0, or another port's), ReaderEnded when the port was closed
// or the reply is not one to trust. A data event's bytes are appended to `data`.
std::optional<PortNote> ReadResult(const win32::frame::Reply& reply, uint16_t handle, size_t room,
                                   std::vector<uint8_t>& data);

}  // namespace zorianctl
