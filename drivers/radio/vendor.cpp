#include "drivers/radio/vendor.h"

#include "drivers/radio/codes.h"
#include "win32/errors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace zorian {
namespace {

constexpr uint16_t kManufacturerZero = 0;
constexpr uint16_t kManufacturerMaker = 10;
constexpr uint16_t kManufacturerFifteen = 15;
constexpr uint16_t kManufacturerTwentyEight = 28;
constexpr uint8_t kHciUnknownCommand = 0x01;
constexpr uint8_t kHciNoSuchEntry = 0x02;

Bytes Status(uint8_t status) {
    return Bytes{status};
}

// The answer of the persistent store to one PDU, or nullopt for a PDU it does not take.
std::optional<MakerPdu> AnswerPdu(VendorState& v, std::span<const uint8_t> in) {
    if (in.size() < sizeof(MakerPdu))
        return std::nullopt;
    MakerPdu pdu;
    std::memcpy(&pdu, in.data(), sizeof pdu);
    if (pdu.words != MAKER_PDU_WORDS || (pdu.type != MAKER_PDU_GET && pdu.type != MAKER_PDU_SET))
        return std::nullopt;
    MakerPdu out = pdu;
    out.type = MAKER_PDU_RESPONSE;
    out.status = 0;
    const uint16_t key = pdu.key;  // map keys by value: the record is packed
    const uint16_t variable = pdu.variable;
    switch (variable) {
        case MAKER_VAR_PS_KEY:
            if (pdu.type == MAKER_PDU_SET) {
                v.psKeys[key] = pdu.value;
            } else {
                auto it = v.psKeys.find(key);
                out.status = it == v.psKeys.end() ? 1 : 0;
                out.value = it == v.psKeys.end() ? 0 : it->second;
            }
            out.valueWords = 1;
            break;
        case MAKER_VAR_RESET:
            break;
        case MAKER_VAR_MODE_ON:
        case MAKER_VAR_MODE_OFF:
            v.mode = pdu.variable == MAKER_VAR_MODE_ON ? 1 : 0;
            break;
        case MAKER_VAR_KEY_A:
        case MAKER_VAR_KEY_B:
            out.value = v.psKeys[variable];
            break;
        default:
            out.status = 1;
            break;
    }
    return out;
}

Bytes ChannelReply(uint8_t channel, std::span<const uint8_t> payload) {
    Bytes out(payload.size() + 2);
    out[0] = static_cast<uint8_t>(payload.size() + 1);
    out[1] = channel;
    std::copy(payload.begin(), payload.end(), out.begin() + 2);
    return out;
}

// Maker channels: the persistent store, and channel 13 (version, suspend and resume, mode).
std::optional<Bytes> Channel(VendorState& v, std::span<const uint8_t> params) {
    if (params.empty())
        return std::nullopt;
    const uint8_t channel = params[0];
    const auto payload = params.subspan(1);
    if (channel == VENDOR_CHANNEL_PS) {
        auto answer = AnswerPdu(v, payload);
        if (!answer)
            return std::nullopt;
        return ChannelReply(
            channel,
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&*answer), sizeof *answer));
    }
    if (channel != VENDOR_CHANNEL_CONTROL || payload.size() < 6)
        return std::nullopt;
    const uint8_t what = static_cast<uint8_t>(payload[2] & ~CHANNEL13_HOST_BIT);
    if (what == (CHANNEL13_VERSION_QUERY & ~CHANNEL13_HOST_BIT)) {
        const uint16_t words[4] = {0x0003, CHANNEL13_VERSION_ANSWER, v.channel13[0],
                                   v.channel13[1]};
        return ChannelReply(channel, std::span<const uint8_t>(
                                         reinterpret_cast<const uint8_t*>(words), sizeof words));
    }
    if (what == CHANNEL13_SUSPEND || what == CHANNEL13_RESUME)
        v.suspended = what == CHANNEL13_SUSPEND;
    else if (what == 0x02 || what == 0x00)
        v.mode = what == 0x00 ? 1 : 0;
    return ChannelReply(channel, payload.first(6));
}

BdAddr AddrLsbFirst(const uint8_t* p) {
    BdAddr a;
    for (int i = 0; i < 6; ++i)
        a.b[static_cast<size_t>(i)] = p[5 - i];
    return a;
}

// The device list as the controller reports it: status, count, then the entries that fit.
Bytes DeviceList(const VendorState& v, bool indexFirst) {
    Bytes out{0, static_cast<uint8_t>(std::min<size_t>(v.devices.size(), 0xFF))};
    const size_t fits = (HCI_REPLY_MAX - RADIO_DEVICE_LIST_HEAD) / sizeof(RadioDeviceEntry);
    for (size_t i = 0; i < v.devices.size() && i < fits; ++i) {
        const RadioDevice& d = v.devices[i];
        if (indexFirst)
            out.push_back(static_cast<uint8_t>(i));
        for (int k = 5; k >= 0; --k)
            out.push_back(d.addr.b[static_cast<size_t>(k)]);
        for (int k = 2; k >= 0; --k)
            out.push_back(d.cls.b[static_cast<size_t>(k)]);
        if (!indexFirst)
            out.push_back(d.flag);
    }
    return out;
}

}  // namespace

VendorState& VendorOf(Controller& c) {
    if (!c.vendor)
        c.vendor = std::make_shared<VendorState>();
    return *c.vendor;
}

std::optional<Bytes> VendorAnswer(Controller& c, uint16_t opcode, std::span<const uint8_t> params) {
    VendorState& v = VendorOf(c);
    const uint16_t maker = c.version.manufacturer;
    switch (opcode) {
        case HCI_READ_COUNTRY_CODE:
            return Bytes{0, v.countryCode};
        case HCI_VENDOR_FIRMWARE_0: {
            if (maker != kManufacturerZero)
                return Status(kHciUnknownCommand);
            Bytes out{0, 0, 0, 0};
            out.insert(out.end(), v.firmwareText.begin(), v.firmwareText.end());
            return out;
        }
        case HCI_VENDOR_FIRMWARE_28: {
            if (maker != kManufacturerTwentyEight)
                return Status(kHciUnknownCommand);
            Bytes out{0};
            out.insert(out.end(), v.firmwareText.begin(), v.firmwareText.end());
            out.push_back(0);
            return out;
        }
        case HCI_VENDOR_CHANNEL_OPCODE:
            if (maker != kManufacturerMaker)
                return Status(kHciUnknownCommand);
            return Channel(v, params);
        case HCI_VENDOR_COUNTRY:
            if (maker != kManufacturerZero || params.empty())
                return Status(kHciUnknownCommand);
            v.countryCode = params[0];
            return Status(0);
        case HCI_VENDOR_SETTING:
            if (maker != kManufacturerFifteen || params.size() < 4)
                return Status(kHciUnknownCommand);
            if (params[0] == 0x00 && params[2] == 0x01)
                v.powerAdjust = params[3];
            else if (params[0] == 0x01)
                v.countryCode = params[1] == 0xB6 ? 1 : 0;
            return Status(0);
        case HCI_VENDOR_MODE:
            if (maker != kManufacturerFifteen || params.size() < 2)
                return Status(kHciUnknownCommand);
            v.mode = params[1];
            return Status(0);
        case HCI_VENDOR_VALUE_35:
            if (maker != kManufacturerFifteen)
                return Status(kHciUnknownCommand);
            return Bytes{0, static_cast<uint8_t>(v.value35), static_cast<uint8_t>(v.value35 >> 8)};
        case HCI_VENDOR_COMMAND_3B:
            return Status(0);
        case HCI_VENDOR_LIST_READ_2:
            return DeviceList(v, false);
        case HCI_VENDOR_LIST_READ_1:
            return DeviceList(v, true);
        case HCI_VENDOR_LIST_ADD_2: {
            if (params.size() < 25)
                return Status(kHciUnknownCommand);
            RadioDevice d;
            d.addr = AddrLsbFirst(params.data());
            d.cls = DeviceClass{{params[24], params[23], params[22]}};
            std::erase_if(v.devices, [&](const RadioDevice& e) { return e.addr == d.addr; });
            v.devices.push_back(d);
            return Status(0);
        }
        case HCI_VENDOR_LIST_REMOVE_2: {
            if (params.size() < 6)
                return Status(kHciUnknownCommand);
            const BdAddr addr = AddrLsbFirst(params.data());
            return Status(
                std::erase_if(v.devices, [&](const RadioDevice& e) { return e.addr == addr; }) != 0
                    ? 0
                    : kHciNoSuchEntry);
        }
        case HCI_VENDOR_LIST_REMOVE_1: {
            if (params.empty() || params[0] >= v.devices.size())
                return Status(kHciNoSuchEntry);
            v.devices.erase(v.devices.begin() + params[0]);
            return Status(0);
        }
        default:
            return std::nullopt;
    }
}

namespace {

// UTF-16 text in a fixed 256-byte reply.
Bytes WideText(const std::string& text) {
    Bytes out(TRANSPORT_TEXT_SIZE, 0);
    for (size_t i = 0; i < text.size() && 2 * i + 2 < out.size(); ++i)
        out[2 * i] = static_cast<uint8_t>(text[i]);
    return out;
}

bool OnUsb(const Request& r) {
    return r.session.kind == win32::DeviceKind::Usb;
}

bool OnInterface(const Request& r) {
    return r.session.kind == win32::DeviceKind::Interface;
}

bool OnTransportDevice(const Request& r) {
    return OnUsb(r) || OnInterface(r);
}

bool OnSerial(const Request& r) {
    return r.session.kind == win32::DeviceKind::Serial || r.session.kind == win32::DeviceKind::Bcsp;
}

// The hardware id of an interface device: a PCI one, or a PC Card one whose ids begin at its
// 29th character.
std::string InterfaceHardwareId(const VendorState& v) {
    char id[96];
    if (v.pcCard)
        std::snprintf(id, sizeof id, "PCMCIA\\ZORIAN-RADIO-CARD-01\\%07X-%04X", v.deviceVendor,
                      v.deviceProduct);
    else
        std::snprintf(id, sizeof id, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_00000000&REV_01",
                      v.deviceVendor, v.deviceProduct);
    return id;
}

// The persistent store's answer to a PDU written to the transport, kept for the next read; a
// controller of another manufacturer takes the PDU and never answers.
void TakeMakerPdu(Controller& c, std::span<const uint8_t> pdu) {
    VendorState& v = VendorOf(c);
    if (c.version.manufacturer != kManufacturerMaker)
        return;
    if (auto answer = AnswerPdu(v, pdu); answer && v.makerPdus.size() < 64)
        v.makerPdus.push_back(ToBytes(*answer));
}

// A read finds the answer at once or never: the virtual controller answers while the write is
// served, so the read's time-out need not run.
Reply NextMakerPdu(Controller& c, uint32_t outCapacity) {
    VendorState& v = VendorOf(c);
    if (v.makerPdus.empty())
        return Ok();
    Bytes pdu = std::move(v.makerPdus.front());
    v.makerPdus.pop_front();
    return Answer(std::span<const uint8_t>(pdu), outCapacity);
}

}  // namespace

void RegisterVendor(Radio& radio) {
    radio.Register(IOCTL_MODE_SWITCH, [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
        if (r.in.empty())
            return Fail(ERROR_INVALID_PARAMETER);
        VendorOf(r.controller).mode = r.in[0];
        return Ok();
    });
    radio.Register(IOCTL_QUERY_PAIR, [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
        const uint8_t pair[2] = {VendorOf(r.controller).mode, 0};
        return Answer(std::span<const uint8_t>(pair), r.outCapacity);
    });
    radio.Register(IOCTL_QUERY_BYTE, [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
        return Answer(VendorOf(r.controller).mode, r.outCapacity);
    });
    radio.Register(IOCTL_USB_HARDWARE_ID,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       if (!OnUsb(r))
                           return Fail(ERROR_INVALID_FUNCTION);
                       const VendorState& v = VendorOf(r.controller);
                       char id[64];
                       std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X&REV_0100",
                                     v.deviceVendor & 0xFFFF, v.deviceProduct);
                       return Answer(std::span<const uint8_t>(WideText(id)), r.outCapacity);
                   });
    radio.Register(
        IOCTL_USB_DEVICE_NAME, [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
            if (!OnUsb(r))
                return Fail(ERROR_INVALID_FUNCTION);
            return Answer(std::span<const uint8_t>(WideText("Zorian USB radio")), r.outCapacity);
        });
    radio.Register(IOCTL_INTERFACE_HARDWARE_ID,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       if (!OnInterface(r))
                           return Fail(ERROR_INVALID_FUNCTION);
                       const std::string id = InterfaceHardwareId(VendorOf(r.controller));
                       return Answer(std::span<const uint8_t>(WideText(id)), r.outCapacity);
                   });
    radio.Register(IOCTL_INTERFACE_DEVICE_NAME,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       if (!OnInterface(r))
                           return Fail(ERROR_INVALID_FUNCTION);
                       const char* name = VendorOf(r.controller).pcCard ? "Zorian PC Card radio"
                                                                        : "Zorian PCI radio";
                       return Answer(std::span<const uint8_t>(WideText(name)), r.outCapacity);
                   });
    radio.Register(IOCTL_TRANSPORT_DEVICE_FLAGS,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       if (!OnTransportDevice(r))
                           return Fail(ERROR_INVALID_FUNCTION);
                       Le32 flags;
                       flags.set(r.controller.stackStarted ? TRANSPORT_FLAG_IN_USE : 0);
                       return Answer(flags, r.outCapacity);
                   });
    radio.Register(IOCTL_TRANSPORT_SET_FLAG,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       if (!OnTransportDevice(r) || r.in.size() < 4)
                           return Fail(ERROR_INVALID_PARAMETER);
                       return Ok();
                   });
    radio.Register(IOCTL_USB_WAKE_INFO,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       if (!OnUsb(r))
                           return Fail(ERROR_INVALID_FUNCTION);
                       Bytes info(44, 0);
                       info[4] = 1;  // remote wake-up enabled
                       return Answer(std::span<const uint8_t>(info), r.outCapacity);
                   });
    // The maker channel of a serial radio: PDUs written to the transport behind its target id,
    // answers read back with the target id and a time-out.
    radio.Register(
        IOCTL_TRANSPORT_WRITE_PDU, [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
            const auto* id = Input<Le32>(r);
            Controller& c = r.controller;
            if (!OnSerial(r) || !id || id->get() != c.targetId || c.targetId == 0)
                return Fail(ERROR_INVALID_PARAMETER);
            TakeMakerPdu(c, r.in.subspan(4));
            return Ok();
        });
    // The maker channel of an interface device: the PDU alone, answers read with a time-out.
    radio.Register(IOCTL_INTERFACE_WRITE_PDU,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       if (!OnInterface(r))
                           return Fail(ERROR_INVALID_FUNCTION);
                       TakeMakerPdu(r.controller, r.in);
                       return Ok();
                   });
    radio.Register(IOCTL_TRANSPORT_READ_PDU,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       Controller& c = r.controller;
                       if (OnInterface(r))
                           return r.in.size() < 4 ? Fail(ERROR_INVALID_PARAMETER)
                                                  : NextMakerPdu(c, r.outCapacity);
                       const auto* id = Input<Le32>(r);
                       if (!OnSerial(r) || !id || r.in.size() < 8 || id->get() != c.targetId)
                           return Fail(ERROR_INVALID_PARAMETER);
                       return NextMakerPdu(c, r.outCapacity);
                   });
}

}  // namespace zorian
