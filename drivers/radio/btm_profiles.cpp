// The driver's LAN access and PAN service: started, reconfigured and stopped by the host; while
// it runs the controller serves PAN links (profile_links.cpp, with the HID and A/V links).
#include "drivers/radio/codes.h"
#include "drivers/radio/profile_links.h"
#include "drivers/radio/radio.h"
#include "drivers/radio/sdp.h"
#include "drivers/interface/service_class.h"
#include "win32/errors.h"

namespace zorian {
namespace {

constexpr uint16_t kPsmBnep = 0x000F;
constexpr uint16_t kBnepUuid = 0x000F;

// While the service runs, the controller's SDP database offers the PAN roles it serves, as a
// peer's service search expects before it connects.
void PublishPanRoles(Controller& c) {
    if (!c.lapRecords.empty())
        return;
    for (uint16_t role : {uint16_t{UUID_NAP}, uint16_t{UUID_GN}, uint16_t{UUID_PANU}})
        c.lapRecords.push_back(AddDriverRecord(c, role, kPsmBnep, kBnepUuid));
}
void WithdrawPanRoles(Controller& c) {
    for (uint32_t handle : c.lapRecords)
        DeleteDriverRecord(c, handle);
    c.lapRecords.clear();
}

}  // namespace

void RegisterBtmProfiles(Radio& radio) {
    // A stopped stack takes the service and its records with it.
    radio.onStackStopping.push_back([](Controller& c) {
        c.lapRunning = false;
        WithdrawPanRoles(c);
    });
    radio.Register(
        IOCTL_BTM_LAP_SERVICE_START, [](Radio&, Request& r, Completion&) -> std::optional<Reply> {
            if (r.in.size() < sizeof(BtmLapConfig))
                return Fail(ERROR_INVALID_PARAMETER);
            r.controller.lapConfig = Bytes(r.in.begin(), r.in.begin() + sizeof(BtmLapConfig));
            r.controller.lapRunning = true;
            PublishPanRoles(r.controller);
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
                   [](Radio& radio, Request& r, Completion&) -> std::optional<Reply> {
                       r.controller.lapRunning = false;
                       WithdrawPanRoles(r.controller);
                       ProfileLinksOf(radio).ServiceStopped(r.controller);
                       return Ok();
                   });
}

}  // namespace zorian
