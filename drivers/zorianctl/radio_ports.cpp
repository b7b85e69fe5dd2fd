#include "drivers/zorianctl/radio_ports.h"

#include "drivers/radio/codes.h"
#include "drivers/interface/btm_records.h"
#include "drivers/interface/driver_records.h"
#include "drivers/interface/port_records.h"
#include "drivers/interface/sdp_records.h"
#include "drivers/interface/service_class.h"
#include "drivers/radio/rfcomm.h"
#include "win32/errors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zorianctl {
namespace {

using zorian::Bytes;
using zorian::Le16;
using zorian::Le32;

constexpr uint16_t kL2capUuid = 0x0100;
constexpr uint16_t kRfcommUuid = 0x0003;
constexpr uint16_t kObexUuid = 0x0008;
constexpr uint16_t kServiceNameId = 0x0100;
constexpr uint16_t kProfileVersion = 0x0100;

// Service classes whose profiles run OBEX over the RFCOMM channel: their records say so.
bool IsObexClass(uint16_t cls) {
    switch (cls) {
        case 0x1104:  // IrMC sync
        case 0x1105:  // object push
        case 0x1106:  // file transfer
        case 0x1107:  // IrMC sync command
        case 0x111B:  // imaging responder
        case 0x1120:  // direct printing reference objects
        case 0x1121:  // reflected UI
        case 0x1123:  // printing status
        case 0x112F:  // phonebook access server
        case 0x1132:  // message access server
            return true;
        default:
            return false;
    }
}

Bytes HandleBytes(uint16_t handle) {
    return {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8)};
}

}  // namespace

win32::DeviceReply RadioPorts::Call(uint32_t code, std::span<const uint8_t> in, uint32_t capacity) {
    return line_.Call(code, in, capacity);
}

bool RadioPorts::BringUp(std::string& error) {
    auto up = [&] {
        auto r = Call(IOCTL_BTM_IS_DEVICE_UP, {}, sizeof(BtmDeviceUpReply));
        return r.ok && r.out.size() == sizeof(BtmDeviceUpReply) && (r.out[0] | r.out[1]);
    };
    if (up())
        return true;
    if (gone()) {
        error = "the radio daemon went away";
        return false;
    }
    auto start = Call(IOCTL_STACK_START, {}, 0);
    if (start.ok && up())
        return true;
    error =
        gone() ? "the radio daemon went away" : "the controller is not up (attached and enabled?)";
    return false;
}

std::optional<OpenPort> RadioPorts::Open(bool server, uint8_t channel, const zorian::BdAddr& peer,
                                         uint16_t serviceClass, std::string& error) {
    PortOpenRequest in{};
    in.uuid16 = serviceClass;
    in.scn = channel;
    in.isServer = server ? 1 : 0;
    in.mtu = 0;
    (server ? zorian::kAnyAddr : peer).To(in.peer);
    auto r = Call(IOCTL_PORT_OPEN, zorian::ToBytes(in), sizeof(PortOpenReply));
    if (!r.ok) {
        error = gone() ? "the radio daemon went away"
                       : "port open refused (system error " + std::to_string(r.error) + ")";
        return std::nullopt;
    }
    if (r.out.size() != sizeof(PortOpenReply)) {
        error = "port open answered with " + std::to_string(r.out.size()) + " bytes";
        return std::nullopt;
    }
    PortOpenReply out;
    std::memcpy(&out, r.out.data(), sizeof out);
    const uint16_t result = out.result, handle = out.handle;
    if (result != 0 || handle < 1 || handle > PORT_MAX_HANDLES) {
        switch (result) {
            case zorian::kOpenNoPort:
                error = "no free port on the controller";
                break;
            case zorian::kOpenNotUp:
                error = "the controller is not up";
                break;
            default:
                error = "port open failed (result " + std::to_string(result) + ", handle " +
                        std::to_string(handle) + ")";
        }
        return std::nullopt;
    }
    return OpenPort{handle, out.generation};
}

PortIo RadioPorts::SetMask(uint16_t handle, uint32_t mask) {
    PortMaskRequest in{};
    in.handle = handle;
    in.mask = mask;
    auto r = Call(IOCTL_PORT_EVENT_MASK, zorian::ToBytes(in), 0);
    if (r.ok)
        return PortIo::Done;
    return gone() ? PortIo::RadioGone : PortIo::Ended;
}

uint32_t RadioPorts::StartWrite(uint16_t handle, std::span<const uint8_t> data) {
    PortWriteHeader head{};
    head.handle = handle;
    head.length = static_cast<uint32_t>(data.size());
    const std::span<const uint8_t> record(reinterpret_cast<const uint8_t*>(&head), sizeof head);
    const uint32_t id = writes_.Send(IOCTL_PORT_WRITE, record, data, sizeof(PortWriteReply));
    writes_.Flush();
    return writes_.broken() ? 0 : id;
}

PortIo RadioPorts::FinishWrite(uint32_t id, size_t offered, size_t& taken) {
    taken = 0;
    auto r = writes_.Await(id);
    if (!r.ok)
        return gone() ? PortIo::RadioGone : PortIo::Ended;
    // The count written may be less than offered, never more, and nothing else.
    if (r.out.size() != sizeof(PortWriteReply))
        return PortIo::Ended;
    const size_t written = r.out[0] | (r.out[1] << 8);
    if (written > offered)
        return PortIo::Ended;
    taken = written;
    return PortIo::Done;
}

PortIo RadioPorts::Read(uint16_t handle, size_t room, std::vector<uint8_t>& out) {
    auto r = Call(IOCTL_PORT_READ, HandleBytes(handle), static_cast<uint32_t>(room));
    if (!r.ok)
        return gone() ? PortIo::RadioGone : PortIo::Ended;
    if (r.out.size() > room)
        return PortIo::Ended;
    out.insert(out.end(), r.out.begin(), r.out.end());
    return PortIo::Done;
}

void RadioPorts::Close(uint16_t handle) {
    Call(IOCTL_PORT_CLOSE, HandleBytes(handle), 0);
}

uint8_t RadioPorts::AllocateChannel(uint16_t serviceClass, const std::string& name) {
    ScnAllocateRequest in{};
    const auto uuid = BaseUuidBytes(serviceClass);
    std::memcpy(in.uuid, uuid.data(), uuid.size());
    std::memcpy(in.name, name.data(), std::min(name.size(), sizeof in.name - 1));
    auto r = Call(IOCTL_PORT_ALLOCATE_SCN, zorian::ToBytes(in), 1);
    if (!r.ok || r.out.size() != 1 || r.out[0] > zorian::kMaxScn)
        return 0;
    return r.out[0];
}

void RadioPorts::FreeChannel(uint8_t channel) {
    const uint8_t in[1] = {channel};
    Call(IOCTL_PORT_FREE_SCN, in, 0);
}

bool RadioPorts::Sdp(uint32_t code, std::span<const uint8_t> in) {
    auto r = Call(code, in, SDP_REPLY_SIZE);
    return r.ok && r.out.size() >= 2 && (r.out[0] | r.out[1]) == SDP_SEARCH_OK;
}

uint32_t RadioPorts::AddServiceRecord(uint16_t serviceClass, const std::string& name,
                                      uint8_t channel) {
    SdpCreateRecordRequest create{};
    create.kind = 1;  // with its service class
    create.uuidLength = 2;
    std::memcpy(create.uuidValue, &serviceClass, sizeof serviceClass);
    auto r = Call(IOCTL_SDP_CREATE_RECORD, zorian::ToBytes(create), SDP_REPLY_SIZE);
    if (!r.ok || r.out.size() < sizeof(SdpHandleReply))
        return 0;
    SdpHandleReply created;
    std::memcpy(&created, r.out.data(), sizeof created);
    const uint32_t record = created.handle;
    if (record == 0)
        return 0;

    SdpAddProtocolListRequest protocols{};
    protocols.handle = record;
    int n = 0;
    protocols.elems[n++].protocolUuid = kL2capUuid;
    protocols.elems[n].protocolUuid = kRfcommUuid;
    protocols.elems[n].numParams = 1;
    protocols.elems[n++].param = channel;
    if (IsObexClass(serviceClass))
        protocols.elems[n++].protocolUuid = kObexUuid;
    protocols.count = static_cast<uint16_t>(n);

    SdpAddProfileDescRequest profile{};
    profile.handle = record;
    profile.uuid = serviceClass;
    profile.version = kProfileVersion;

    SdpAddAttributeHeader text{};
    text.handle = record;
    text.attrId = kServiceNameId;
    text.type = SDP_DE_TEXT;
    text.length = static_cast<uint32_t>(name.size() + 1);  // with its NUL
    Bytes named = zorian::ToBytes(text);
    named.insert(named.end(), name.begin(), name.end());
    named.push_back(0);

    if (Sdp(IOCTL_SDP_ADD_PROTOCOL_LIST, zorian::ToBytes(protocols)) &&
        Sdp(IOCTL_SDP_ADD_PROFILE_DESC, zorian::ToBytes(profile)) &&
        Sdp(IOCTL_SDP_ADD_ATTRIBUTE, named))
        return record;
    DeleteServiceRecord(record);
    return 0;
}

void RadioPorts::DeleteServiceRecord(uint32_t record) {
    Le32 in;
    in.set(record);
    Call(IOCTL_SDP_DELETE_RECORD, zorian::ToBytes(in), SDP_REPLY_SIZE);
}

uint32_t RadioPorts::AskResult(const OpenPort& port, size_t room) {
    const PortResultRequest in{port.handle, port.generation};
    return line_.Send(Zorian_IOCTL_PORT_RESULT, zorian::ToBytes(in),
                      static_cast<uint32_t>(sizeof(PortResultReply) + room));
}

std::optional<PortNote> ReadResult(const win32::frame::Reply& reply, uint16_t handle, size_t room,
                                   std::vector<uint8_t>& data) {
    // No bytes: the port was closed or the stack stopped. A reply shorter than the record or
    // longer than offered is not one to trust.
    PortResultReply result;
    if (!reply.ok || reply.out.size() < sizeof result || reply.out.size() > sizeof result + room)
        return PortNote{PortNote::Kind::ReaderEnded};
    std::memcpy(&result, reply.out.data(), sizeof result);
    const bool withData = reply.out.size() > sizeof result;
    // Only a data event of this port brings bytes.
    if (withData &&
        (result.handle != handle || result.management || !(result.code & PORT_EV_RXCHAR)))
        return PortNote{PortNote::Kind::ReaderEnded};
    if (result.handle != handle)
        return std::nullopt;  // nothing to report (handle 0), or not this port's
    const size_t brought = reply.out.size() - sizeof result;
    data.insert(data.end(), reply.out.begin() + sizeof result, reply.out.end());
    PortNote note{result.management ? PortNote::Kind::Management : PortNote::Kind::Events,
                  result.code};
    note.emptied = !result.management && room > 0 && brought < room;
    return note;
}

}  // namespace zorianctl
