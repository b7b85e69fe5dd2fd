// Keeping the system awake while links to devices other than peripherals are up: every 300
// ticks the manager is asked whether it is idle.
#include "common/rem_dev_info.h"
#include "common/rem_dev_hooks.h"
#include "win32/power.h"

namespace {

RemDevTimer& KeepAwakeTimer() {
    static RemDevTimer timer = [] {
        RemDevTimer t{};
        TimerList::InitEntry(&t.entry);
        BTU_SetTimerCallback(&t.entry, CBtRemDevInfo::OnTimer);
        t.kind = 3;
        t.owner = nullptr;
        return t;
    }();
    return timer;
}

void SetSystemRequired(bool required) {
    SetThreadExecutionState(required ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
}

}  // namespace

void StartKeepAwake() {
    BTU_TimerStart(&KeepAwakeTimer().entry, BTU_TTYPE_CALLBACK, 5);
}

void CBtRemDevInfo::KeepAwakeTick() {
    if (!RemDevManagerIdle()) {
        SetSystemRequired(true);
        BTU_TimerStart(&KeepAwakeTimer().entry, BTU_TTYPE_CALLBACK, 300);
    } else {
        BTU_TimerStop(&KeepAwakeTimer().entry);
        SetSystemRequired(false);
    }
}

void CBtRemDevInfo::StopKeepAwake() {
    BTU_TimerStop(&KeepAwakeTimer().entry);
    SetSystemRequired(false);
}

bool IsKeepAwakeTimer(const TimerListEntry* entry) {
    return entry == &KeepAwakeTimer().entry;
}
