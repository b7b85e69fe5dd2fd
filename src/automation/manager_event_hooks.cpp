#include "automation/manager_event_hooks.h"

#include "automation/lap_api.h"
#include "automation/management_api.h"
#include "common/bt_result.h"
#include "connmgr/manager_events.h"
#include "win32/dbus/hresult_error.h"

void InstallManagerEvents() {
    ManagerEvents events;
    events.deviceStatus = [](LONG up) { CBTMApi::BroadcastDeviceStatus(0, up); };
    events.lanAccessState = LapStateChangeCallback;
    SetManagerEvents(events);
    // Error replies say what the manager's codes mean.
    dbus::SetHresultTextSource([](HRESULT hr) { return BtResultText(static_cast<BtResult>(hr)); });
}
