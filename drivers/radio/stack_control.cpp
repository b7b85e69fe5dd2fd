// Stack control: driver version, start and stop, HCI commands, power, transport information and
// the protocol trace queue.
#include "drivers/radio/codes.h"
#include "drivers/radio/radio.h"
#include "drivers/radio/vendor.h"
#include "win32/errors.h"

#include <cstring>

namespace zorian {
namespace {

// The HCI commands a host sends through the driver, answered from the controller's identity.
Bytes HciAnswer(Controller& c, uint16_t opcode, std::span<const uint8_t> params) {
    switch (opcode) {
        case 0x1001: {  // Read Local Version Information
            const Version& v = c.version;
            return {0,
                    v.hciVersion,
                    static_cast<uint8_t>(v.hciRevision),
                    static_cast<uint8_t>(v.hciRevision >> 8),
                    v.lmpVersion,
                    static_cast<uint8_t>(v.manufacturer),
                    static_cast<uint8_t>(v.manufacturer >> 8),
                    static_cast<uint8_t>(v.lmpSubversion),
                    static_cast<uint8_t>(v.lmpSubversion >> 8)};
        }
        case 0x1009: {  // Read BD_ADDR, least significant byte first
            Bytes out{0};
            for (int i = 5; i >= 0; --i)
                out.push_back(c.addr.b[static_cast<size_t>(i)]);
            return out;
        }
        case 0x1003: {  // Read Local Supported Features
            Bytes out{0};
            out.insert(out.end(), c.features.begin(), c.features.end());
            return out;
        }
        case 0x0C03:  // Reset
            return {0};
        default:
            return VendorAnswer(c, opcode, params).value_or(Bytes{hci::kUnknownCommand});
    }
}

std::optional<Reply> HciCommand(Radio&, Request& r, Completion&) {
    const auto* head = Input<StackMsgHeader>(r);
    if (!head)
        return Fail(ERROR_INVALID_PARAMETER);
    const size_t offset = head->offset;
    const size_t length = head->length;
    // The command (opcode u16, parameter length u8, parameters) lies behind the head and the
    // offset; every length is checked against what arrived.
    if (length < 3 || sizeof(StackMsgHeader) + offset + length > r.in.size())
        return Fail(ERROR_INVALID_PARAMETER);
    const uint8_t* cmd = r.in.data() + sizeof(StackMsgHeader) + offset;
    const size_t plen = cmd[2];
    if (3 + plen > length)
        return Fail(ERROR_INVALID_PARAMETER);
    const uint16_t opcode = static_cast<uint16_t>(cmd[0] | (cmd[1] << 8));
    Bytes out = HciAnswer(r.controller, opcode, std::span<const uint8_t>(cmd + 3, plen));
    if (r.outCapacity < out.size())
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    return Ok(std::move(out));
}

std::optional<Reply> TraceRead(Radio&, Request& r, Completion& done) {
    Controller& c = r.controller;
    if (r.outCapacity < PROTOCOL_TRACE_RECORD_LEN)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (!c.stackStarted)
        return Ok();  // nothing will come: the reader ends
    if (!c.traceQueue.empty()) {
        Bytes record = std::move(c.traceQueue.front());
        c.traceQueue.pop_front();
        return Ok(std::move(record));
    }
    if (c.traceRead)
        return Fail(ERROR_BUSY);
    c.traceRead = ParkedRead{r.session.id, r.outCapacity, std::move(done)};
    return std::nullopt;
}

}  // namespace

void RegisterStackControl(Radio& radio) {
    radio.Register(IOCTL_STACK_DRIVER_VERSION,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       const DWORD v = r.controller.driverVersion;
                       return Answer(v, r.outCapacity);
                   });
    radio.Register(IOCTL_STACK_START,
                   [](Radio& radio, Request& r, Completion&) -> std::optional<Reply> {
                       radio.StartStack(r.controller);
                       r.controller.hostStarted = true;
                       return Ok();
                   });
    radio.Register(IOCTL_STACK_STOP,
                   [](Radio& radio, Request& r, Completion&) -> std::optional<Reply> {
                       radio.StopStack(r.controller);
                       return Ok();
                   });
    radio.Register(IOCTL_BTM_DEVICE_RESET,
                   [](Radio&, Request&, Completion&) -> std::optional<Reply> { return Ok(); });
    radio.Register(IOCTL_BTM_POWER_STATE_CHANGE,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       if (r.in.empty())
                           return Fail(ERROR_INVALID_PARAMETER);
                       r.controller.powerState = r.in[0];
                       return Ok();
                   });
    radio.Register(IOCTL_HCI_CMD_WITH_WAIT, HciCommand);
    radio.Register(IOCTL_TRANSPORT_INFO,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       TransportInfoReply info{};
                       info.type = static_cast<uint32_t>(r.controller.transport);
                       info.targetId = r.controller.targetId;
                       PutText(info.name, sizeof(info.name), "Zorian virtual radio");
                       return Answer(info, r.outCapacity);
                   });
    radio.Register(IOCTL_TRACE_READ, TraceRead);
    radio.Register(IOCTL_TRACE_DISABLE,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       Controller& c = r.controller;
                       c.traceQueue.clear();
                       if (c.traceRead) {
                           ParkedRead read = std::move(*c.traceRead);
                           c.traceRead.reset();
                           read.done(Ok());
                       }
                       return Ok();
                   });
    radio.Register(IOCTL_TRACE_SET_FLAGS,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       const auto* flags = Input<Le32>(r);
                       if (!flags)
                           return Fail(ERROR_INVALID_PARAMETER);
                       r.controller.traceFlags = flags->get();
                       return Ok();
                   });
}

}  // namespace zorian
