// The driver's LAN access and PAN service: started, reconfigured and stopped by the host; while
// it runs the controller serves PAN links (profile_links.cpp, with the HID and A/V links).
#include "drivers/radio/codes.h"
#include "drivers/radio/profile_links.h"
#include "drivers/radio/radio.h"
#include "win32/errors.h"

namespace zorian {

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
                   [](Radio& radio, Request& r, Completion&) -> std::optional<Reply> {
                       r.controller.lapRunning = false;
                       ProfileLinksOf(radio).ServiceStopped(r.controller);
                       return Ok();
                   });
}

}  // namespace zorian
