#include "profiles/serial/ext_app.h"

#include "connmgr/bt_comif.h"
#include "common/comif_lock.h"
#include "connmgr/comif_teardown.h"
#include "common/comif_trace.h"
#include "connmgr/rem_dev_info.h"
#include "stack/l2cap/l2cap_api.h"
#include "stack/rfcomm/port.h"

#include <cstring>

namespace {

constexpr BtResult kCreateFailed = 0x80004005;

std::unique_ptr<CBtExtApp>* Table() {
    return g_btComIf.m_extApps;
}

// Takes `app` out of the table into `doomed`. Under the manager's lock.
void Detach(const CBtExtApp* app, DoomedObjects& doomed) {
    for (int i = 0; i < kExtAppSlots; ++i)
        if (Table()[i].get() == app)
            DetachSlot(Table()[i], doomed);
}

// What the traces show of a link: the UUID's first 32-bit field, the address as the 16-bit
// value of its last two bytes and the 32-bit value of its first four.
struct TraceKey {
    DWORD uuid;
    WORD addrHigh;
    DWORD addrLow;
};
TraceKey KeyOf(const BYTE* peer, const BYTE* uuid) {
    TraceKey k{};
    std::memcpy(&k.uuid, uuid, 4);
    std::memcpy(&k.addrHigh, peer + 4, 2);
    std::memcpy(&k.addrLow, peer, 4);
    return k;
}

}  // namespace

CBtExtApp::CBtExtApp(const BYTE* peer, const BYTE* serviceUuid)
    : CBtApp(nullptr, peer, serviceUuid) {}

CBtExtApp::~CBtExtApp() = default;

void CBtExtApp::InitTable() {
    DeleteAll();
}

void CBtExtApp::DeleteAll() {
    DoomedObjects doomed;
    CBtComIfLock lock;
    for (int i = 0; i < kExtAppSlots; ++i)
        DetachSlot(Table()[i], doomed);
}

void CBtExtApp::DeleteAllDisconnectedObjects() {
    DoomedObjects doomed;
    CBtComIfLock lock;
    for (int i = 0; i < kExtAppSlots; ++i) {
        CBtExtApp* app = Table()[i].get();
        if (!app)
            continue;
        const CBtRemDevInfo* rec = CBtRemDevInfo::Find(app->m_BdAddr);
        if (rec && rec->m_connected)
            continue;
        const TraceKey k = KeyOf(app->m_BdAddr, reinterpret_cast<const BYTE*>(&app->m_ServiceGuid));
        APP_TRACE(3,
                  "CBtExtApp::DeleteAllDisconnectedObjects: delete disconnected object UUID=%x "
                  "BD_ADDR=%04x%08x",
                  k.uuid, k.addrHigh, k.addrLow);
        DetachSlot(Table()[i], doomed);
    }
}

CBtExtApp* CBtExtApp::Find(const BYTE* peer, const BYTE* serviceUuid) {
    CBtComIfLock lock;
    for (int i = 0; i < kExtAppSlots; ++i) {
        CBtExtApp* app = Table()[i].get();
        if (app && std::memcmp(app->m_BdAddr, peer, 6) == 0 &&
            CBtComIf::IsSameServiceUuid(reinterpret_cast<const BYTE*>(&app->m_ServiceGuid),
                                        serviceUuid))
            return app;
    }
    return nullptr;
}

CBtExtApp* CBtExtApp::Create(const BYTE* peer, const BYTE* serviceUuid) {
    CBtComIfLock lock;
    for (int i = 0; i < kExtAppSlots; ++i) {
        if (Table()[i])
            continue;
        Table()[i].reset(new (std::nothrow) CBtExtApp(peer, serviceUuid));
        if (!Table()[i]) {
            APP_TRACE(1, "CBtExtApp::Create: new CBtExtApp failed");
            return nullptr;
        }
        Table()[i]->m_bConnected = 1;
        return Table()[i].get();
    }
    APP_TRACE(1, "CBtExtApp::Create: no available applications");
    return nullptr;
}

BtResult CBtExtApp::CreateL2cap(const BYTE* peer, const BYTE* serviceUuid, WORD cid1, WORD cid2) {
    const TraceKey k = KeyOf(peer, serviceUuid);
    APP_TRACE(3, "CBtExtApp::CreateL2cap: UUID=%x BD_ADDR=%04x%08x cid1=%d cid2=%d", k.uuid,
              k.addrHigh, k.addrLow, cid1, cid2);
    CBtComIfLock lock;
    CBtExtApp* app = Create(peer, serviceUuid);
    if (!app)
        return kCreateFailed;
    app->m_Cid1 = cid1;
    app->m_Cid2 = cid2;
    return BT_SUCCESS;
}

BtResult CBtExtApp::CreateRfcom(const BYTE* peer, const BYTE* serviceUuid, WORD rfcommPort) {
    const TraceKey k = KeyOf(peer, serviceUuid);
    APP_TRACE(3, "CBtExtApp::CreateRfcom: UUID=%x BD_ADDR=%04x%08x hRfcom=%d", k.uuid, k.addrHigh,
              k.addrLow, rfcommPort);
    CBtComIfLock lock;
    CBtExtApp* app = Create(peer, serviceUuid);
    if (!app)
        return kCreateFailed;
    app->m_hRfcomPort = rfcommPort;
    return BT_SUCCESS;
}

void CBtExtApp::GetConnectionStats(const BYTE*, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
    if (!m_bConnected)
        return;
    if (m_hRfcomPort)
        PORT_GetConnectionStats(m_hRfcomPort, stats);
    else if (m_Cid1 || m_Cid2)
        L2CAP_GetConnectionStats(m_Cid1, m_Cid2, stats);
}

LRESULT CBtExtApp::HandleCopyData(WPARAM, LPARAM lParam) {
    const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!record) {
        APP_TRACE(1, "CBtExtApp::HandleCopyData: lParam == NULL");
        return FALSE;
    }
    if (!record->lpData || record->cbData < sizeof(ExtAppCopyData)) {
        APP_TRACE(1, "CBtExtApp::HandleCopyData: wrong COPYDATASTRUCT. lpData=0x%p cbData=%d",
                  record->lpData, record->cbData);
        return FALSE;
    }
    ExtAppCopyData block;
    std::memcpy(&block, record->lpData, sizeof block);
    if (std::memcmp(block.tag, kExtAppTag, sizeof kExtAppTag) != 0) {
        APP_TRACE(1, "CBtExtApp::HandleCopyData: wrong data guid");
        return FALSE;
    }
    const TraceKey k = KeyOf(block.peer, block.serviceUuid);
    // The manager's threads read and change the table under its lock: reports take it too.
    DoomedObjects doomed;
    CBtComIfLock lock;
    CBtExtApp* app = Find(block.peer, block.serviceUuid);
    if (app && block.connected) {
        APP_TRACE(3, "CBtExtApp::HandleCopyData: update existing object UUID=%x BD_ADDR=%04x%08x",
                  k.uuid, k.addrHigh, k.addrLow);
        app->m_hRfcomPort = block.rfcommPort;
        app->m_Cid1 = block.cid1;
        app->m_Cid2 = block.cid2;
        return TRUE;
    }
    if (app) {
        APP_TRACE(3, "CBtExtApp::HandleCopyData: delete object UUID=%x BD_ADDR=%04x%08x", k.uuid,
                  k.addrHigh, k.addrLow);
        Detach(app, doomed);
        return TRUE;
    }
    if (block.connected) {
        const BtResult result =
            block.rfcommPort
                ? CreateRfcom(block.peer, block.serviceUuid, block.rfcommPort)
                : CreateL2cap(block.peer, block.serviceUuid, block.cid1, block.cid2);
        return result == BT_SUCCESS ? TRUE : FALSE;
    }
    APP_TRACE(3,
              "CBtExtApp::HandleCopyData: disconnected non-existing object UUID=%x "
              "BD_ADDR=%04x%08x",
              k.uuid, k.addrHigh, k.addrLow);
    return TRUE;
}
