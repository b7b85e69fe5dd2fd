// BTM security requests: modes, PIN type, security records, device records, replies to PIN and
// authorization questions, and bonding.
#include "drivers/radio/codes.h"
#include "drivers/radio/radio.h"
#include "win32/errors.h"

#include <algorithm>
#include <cstring>

namespace zorian {
namespace {

// By value: the mask sits unaligned inside the packed request records.
std::array<uint32_t, 2> Mask(TrustedServiceMask m) {
    return {m.word[0], m.word[1]};
}

bool AllZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

std::optional<Reply> SetSecurityLevel(Radio&, Request& r, Completion&) {
    const auto* in = Input<BtmSecurityLevelRequest>(r);
    if (!in)
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    SecurityRecord rec;
    rec.serviceName = GetText(in->serviceName, sizeof(in->serviceName));
    rec.serviceId = in->serviceId;
    rec.originator = in->originator;
    rec.flags = in->securityFlags;
    rec.psm = in->psm;
    rec.muxProtocol = in->mxProtocolId;
    rec.muxChannel = in->mxChannelId;
    auto& records = r.controller.securityRecords;
    // One record per originator and channel: a later call replaces the earlier one.
    auto same = std::find_if(records.begin(), records.end(), [&](const SecurityRecord& x) {
        return x.originator == rec.originator && x.psm == rec.psm &&
               x.muxProtocol == rec.muxProtocol && x.muxChannel == rec.muxChannel;
    });
    if (same != records.end())
        *same = std::move(rec);
    else
        records.push_back(std::move(rec));
    return Status(BTM_SUCCESS, r.outCapacity);
}

std::optional<Reply> AddDevice(Radio&, Request& r, Completion&) {
    const auto* in = Input<BtmAddDeviceRequest>(r);
    if (!in)
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    DeviceRecord& rec = r.controller.devices[BdAddr::From(in->addr)];
    std::memcpy(rec.cls.b.data(), in->devClass, 3);
    if (!AllZero(in->name, sizeof(in->name)))
        rec.name = GetText(in->name, sizeof(in->name));
    if (!AllZero(in->features, sizeof(in->features)))
        std::memcpy(rec.features.data(), in->features, 8);
    rec.trusted = Mask(in->mask);
    if (!AllZero(in->linkKey, sizeof(in->linkKey))) {
        LinkKey key;
        std::memcpy(key.data(), in->linkKey, key.size());
        rec.key = key;
    }
    return Status(BTM_SUCCESS, r.outCapacity);
}

std::optional<Reply> UnpairDevice(Radio&, Request& r, Completion&) {
    if (r.in.size() < 6)
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    // Only the key goes: a pairing under way with that device goes on and stores a new one.
    auto it = r.controller.devices.find(BdAddr::From(r.in.data()));
    if (it != r.controller.devices.end()) {
        it->second.key.reset();
        it->second.trusted = {0, 0};
    }
    return Status(BTM_SUCCESS, r.outCapacity);
}

std::optional<Reply> PinCodeReply(Radio& radio, Request& r, Completion&) {
    const auto* in = Input<BtmPinCodeReplyRequest>(r);
    if (!in)
        return Fail(ERROR_INVALID_PARAMETER);
    std::optional<std::string> pin;
    // A refusal, or a length that does not fit the PIN field, answers "no PIN".
    if (in->result == 0 && in->pinLength <= sizeof(in->pin))
        pin = std::string(reinterpret_cast<const char*>(in->pin), in->pinLength);
    radio.AnswerPin(r.controller, BdAddr::From(in->addr), std::move(pin), Mask(in->mask));
    return Ok();
}

std::optional<Reply> DeviceAuthorized(Radio& radio, Request& r, Completion&) {
    const auto* in = Input<BtmDeviceAuthorizedRequest>(r);
    if (!in)
        return Fail(ERROR_INVALID_PARAMETER);
    radio.AnswerAuthorization(r.controller, BdAddr::From(in->addr), in->result == 0,
                              Mask(in->mask));
    return Ok();
}

std::optional<Reply> SecBond(Radio& radio, Request& r, Completion&) {
    const auto* in = Input<BtmSecBondRequest>(r);
    if (!in || in->pinLength > sizeof(in->pin))
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    Controller& c = r.controller;
    if (!c.Up())
        return Status(BTM_DEVICE_NOT_UP, r.outCapacity);
    const BdAddr peerAddr = BdAddr::From(in->addr);
    std::optional<std::string> pin;
    if (in->pinLength)
        pin = std::string(reinterpret_cast<const char*>(in->pin), in->pinLength);
    const auto trusted = Mask(in->mask);
    Controller* self = &c;
    Controller* peer = radio.Find(peerAddr);
    if (!peer) {
        radio.After(radio.Options().pageTimeoutMs, [&radio, self, peerAddr] {
            BtmSecurityEventRecord e{};
            peerAddr.To(e.addr);
            e.authResult = hci::kPageTimeout;
            radio.Emit(*self, BTM_EVT_AUTH_COMPLETE, e);
        });
        return Status(BTM_CMD_STARTED, r.outCapacity);
    }
    radio.Connect(c, *peer, [&radio, self, peer, pin, trusted](uint8_t status, AclLink*) {
        if (status == hci::kPageTimeout) {
            BtmSecurityEventRecord e = Radio::SecurityEventFor(*peer);
            e.authResult = status;
            radio.Emit(*self, BTM_EVT_AUTH_COMPLETE, e);
            return;
        }
        if (status != hci::kSuccess)
            return;  // link-level pairing failed and said so
        radio.Authenticate(*self, *peer, pin, true, [&radio, self, peer, trusted](uint8_t s) {
            if (s == hci::kSuccess)
                radio.Remember(*self, *peer).trusted = trusted;
        });
    });
    return Status(BTM_CMD_STARTED, r.outCapacity);
}

}  // namespace

void RegisterBtmSecurity(Radio& radio) {
    radio.Register(IOCTL_BTM_SET_SECURITY_MODE,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       if (r.in.empty() || r.in[0] < 1 || r.in[0] > 3)
                           return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
                       r.controller.securityMode = r.in[0];
                       return Status(BTM_SUCCESS, r.outCapacity);
                   });
    radio.Register(
        IOCTL_BTM_SET_PIN_TYPE, [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
            const auto* in = Input<BtmSetPinTypeRequest>(r);
            if (!in || in->pinLength > sizeof(in->pin))
                return Fail(ERROR_INVALID_PARAMETER);
            r.controller.pinType = in->pinType;
            r.controller.fixedPin.assign(reinterpret_cast<const char*>(in->pin), in->pinLength);
            return Ok();
        });
    radio.Register(IOCTL_BTM_SET_PAIRABLE_MODE,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       const auto* in = Input<BtmPairableRequest>(r);
                       if (!in)
                           return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
                       r.controller.pairable = in->allowPairing != 0;
                       r.controller.onlyPairedConnect = in->connectOnlyPaired != 0;
                       return Status(BTM_SUCCESS, r.outCapacity);
                   });
    radio.Register(IOCTL_BTM_SET_SECURITY_LEVEL, SetSecurityLevel);
    radio.Register(IOCTL_BTM_ADD_DEVICE, AddDevice);
    radio.Register(IOCTL_BTM_UNPAIR_DEVICE, UnpairDevice);
    radio.Register(IOCTL_BTM_DELETE_DEVICE,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       if (r.in.size() < 6)
                           return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
                       r.controller.devices.erase(BdAddr::From(r.in.data()));
                       return Status(BTM_SUCCESS, r.outCapacity);
                   });
    radio.Register(IOCTL_BTM_PIN_CODE_REPLY, PinCodeReply);
    radio.Register(IOCTL_BTM_DEVICE_AUTHORIZED, DeviceAuthorized);
    radio.Register(IOCTL_BTM_SEC_BOND, SecBond);
    radio.Register(IOCTL_BTM_ALLOC_SECURITY_INDEX,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       return Status(BTM_SUCCESS, r.outCapacity);
                   });
    radio.Register(IOCTL_BTM_RELEASE_SECURITY_INDEX,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       return Status(BTM_SUCCESS, r.outCapacity);
                   });
}

}  // namespace zorian
