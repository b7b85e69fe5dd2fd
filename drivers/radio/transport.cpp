// The serial and BCSP transport drivers: a serial radio is attached while its target is added.
#include "drivers/radio/codes.h"
#include "drivers/radio/radio.h"
#include "win32/errors.h"

namespace zorian {

void RegisterTransport(Radio& radio) {
    radio.Register(IOCTL_TRANSPORT_ADD_TARGET,
                   [](Radio& radio, Request& r, Completion&) -> std::optional<Reply> {
                       if (!Input<TransportAddTargetRecord>(r))
                           return Fail(ERROR_INVALID_PARAMETER);
                       Controller& c = r.controller;
                       c.targetId = c.targetId ? c.targetId : 1;
                       if (c.transport == TransportKind::Serial)
                           radio.SetAttached(c, true);
                       const DWORD id = c.targetId;
                       return Answer(id, r.outCapacity);
                   });
    radio.Register(IOCTL_TRANSPORT_DELETE_TARGET,
                   [](Radio& radio, Request& r, Completion&) -> std::optional<Reply> {
                       const auto* id = Input<Le32>(r);
                       Controller& c = r.controller;
                       if (!id || c.targetId == 0 || id->get() != c.targetId)
                           return Fail(ERROR_INVALID_PARAMETER);
                       c.targetId = 0;
                       if (c.transport == TransportKind::Serial)
                           radio.SetAttached(c, false);
                       return Ok();
                   });
}

}  // namespace zorian
