// STAND-IN: see standin_hid.h.
#include "profiles/hid/standin_hid.h"

#include "connmgr/bt_comif.h"
#include "connmgr/comif_lock.h"

#include <cstring>

using profile_standin::Record;

CBtHidApp::CBtHidApp(void* owner, HidStateCallback, const BYTE* peer, int)
    : StandinApp("CBtHidApp", owner, peer, nullptr, nullptr) {}

void CBtHidApp::RemoveDevice(const BYTE*, DWORD value) {
    Record("remove CBtHidApp " + std::to_string(value));
}
DWORD CBtHidApp::GetConnectionState(const BYTE* peer) {
    CBtComIfLock lock;
    for (const CBtHidApp* app : g_btComIf.m_hidApps)
        if (app && app->m_bConnected && std::memcmp(app->m_BdAddr, peer, 6) == 0)
            return 2;
    return 1;
}
void CBtHidApp::GetConnectionStats(const BYTE*, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
}
void CBtHidAppStatics::DeviceUp() {
    Record("CBtHidApp::DeviceUp");
}
void CBtHidAppStatics::DeviceDown() {
    Record("CBtHidApp::DeviceDown");
}
