// The system's power requests, backed by systemd-logind inhibitor locks on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS when set, as sd-bus takes it). Where there is no logind the calls
// change nothing and say so in their results.
#pragma once

#include "win32/types.h"

using EXECUTION_STATE = DWORD;
inline constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
inline constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

// With ES_CONTINUOUS: ES_SYSTEM_REQUIRED keeps the system from sleeping until a later call
// without it (a logind "sleep" inhibitor in block mode, held once however often it is asked
// for); ES_CONTINUOUS alone lets it sleep again. Without ES_CONTINUOUS nothing changes. Returns
// the state before the call, or 0 when the request could not be carried out.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

namespace win32 {

// An inhibitor lock of logind: `what` ("sleep", "shutdown", "sleep:shutdown"), `mode` ("block"
// or "delay"). The lock lasts while the descriptor is open. -1 where logind cannot be reached
// or refuses.
int TakeInhibitor(const char* what, const char* why, const char* mode);

}  // namespace win32
