// LAN access, PAN, HID and A/V requests: kept and answered. The links they ask for are made by
// the profile layers of the radio; until a peer offers one, nothing connects.
#include "drivers/radio/codes.h"
#include "drivers/radio/radio.h"
#include "win32/errors.h"

namespace zorian {
namespace {

std::optional<Reply> Pan(Radio&, Request& r, Completion&) {
    const auto* in = Input<BtmPanRequest>(r);
    if (!in)
        return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    switch (in->operation) {
        case 0:  // connect: the outcome would come as event 23
            return Status(BTM_CMD_STARTED, r.outCapacity);
        case 1:  // disconnect
            return Status(BTM_SUCCESS, r.outCapacity);
        case 2: {  // statistics of a link: in the reply, never through a caller's address
            BtmPanStatsReply reply{};
            return Answer(reply, r.outCapacity);
        }
        default:
            return Status(BTM_ILLEGAL_VALUE, r.outCapacity);
    }
}

}  // namespace

void RegisterBtmProfiles(Radio& radio) {
    radio.Register(
        IOCTL_BTM_LAP_SERVICE_START, [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
            if (r.in.size() < sizeof(BtmLapConfig))
                return Fail(ERROR_INVALID_PARAMETER);
            r.controller.lapConfig = Bytes(r.in.begin(), r.in.begin() + sizeof(BtmLapConfig));
            r.controller.lapRunning = true;
            return Ok();
        });
    radio.Register(
        IOCTL_BTM_LAP_CONFIG_CHANGED, [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
            if (r.in.size() < sizeof(BtmLapConfig))
                return Fail(ERROR_INVALID_PARAMETER);
            r.controller.lapConfig = Bytes(r.in.begin(), r.in.begin() + sizeof(BtmLapConfig));
            return Ok();
        });
    radio.Register(IOCTL_BTM_LAP_SERVICE_STOP,
                   [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
                       r.controller.lapRunning = false;
                       return Ok();
                   });
    radio.Register(IOCTL_BTM_PAN, Pan);
    for (uint32_t code : {IOCTL_BTM_HID_CONNECT, IOCTL_BTM_HID_DISCONNECT, IOCTL_BTM_AV_DISCONNECT})
        radio.Register(code, [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
            if (r.in.size() < 6)
                return Fail(ERROR_INVALID_PARAMETER);
            return Ok();
        });
    // One-byte state replies: HID idle (0), A/V connect accepted (0), A/V idle (0).
    for (uint32_t code : {IOCTL_BTM_HID_GET_STATE, IOCTL_BTM_AV_CONNECT, IOCTL_BTM_AV_GET_STATE})
        radio.Register(code, [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
            if (r.in.size() < 6)
                return Fail(ERROR_INVALID_PARAMETER);
            const uint8_t state = 0;
            return Answer(state, r.outCapacity);
        });
}

}  // namespace zorian
