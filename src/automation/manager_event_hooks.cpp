#include "automation/manager_event_hooks.h"

#include "automation/lap_api.h"
#include "automation/management_api.h"
#include "connmgr/manager_events.h"

void InstallManagerEvents() {
    ManagerEvents events;
    events.deviceStatus = [](LONG up) { CBTMApi::BroadcastDeviceStatus(0, up); };
    events.lanAccessState = LapStateChangeCallback;
    SetManagerEvents(events);
}
