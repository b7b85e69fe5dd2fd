#include "connmgr/manager_events.h"

#include <atomic>

namespace {
std::atomic<void (*)(LONG)> g_deviceStatus{nullptr};
std::atomic<LapStateCallback> g_lanAccessState{nullptr};
}  // namespace

void SetManagerEvents(const ManagerEvents& events) {
    g_deviceStatus = events.deviceStatus;
    g_lanAccessState = events.lanAccessState;
}

void RaiseDeviceStatus(LONG up) {
    if (auto hook = g_deviceStatus.load())
        hook(up);
}

LapStateCallback LanAccessStateHook() {
    return g_lanAccessState.load();
}
