// The connection manager's construction, start-up and radio up and down paths.
#include "connmgr/bt_comif.h"

#include "connmgr/manager_events.h"
#include "config/cfg_iterator.h"
#include "config/dev_per_user_cfg.h"
#include "config/device_cfg.h"
#include "config/general_cfg.h"
#include "win32/crypt.h"
#include "config/link_keys.h"
#include "config/service_cfg.h"
#include "connmgr/bt_config.h"
#include "connmgr/bt_security.h"
#include "connmgr/inquiry_app.h"
#include "connmgr/profile_hooks_install.h"
#include "connmgr/comif_teardown.h"
#include "connmgr/connect_request.h"
#include "common/rem_dev_info.h"
#include "connmgr/service_start.h"
#include "common/comif_trace.h"
#include "common/service_class.h"
#include "profiles/profile_classes.h"
#include "stack/btm/btm_requests.h"
#include "stack/sdp/sdp_disc_db.h"

#include <cstring>

// Static construction order among the manager's globals: the security object, then the manager.
CBtSecurity g_btSecurity;
CBtComIf g_btComIf;
LapStateCallback g_lapStateCallback = nullptr;
WORD g_radioUsbVendor = 0;
WORD g_radioUsbProduct = 0;

namespace {

constexpr int kMaxDeviceRecords = 500;

void EnterComIfSection() {
    EnterCriticalSection(ComIfCriticalSection());
}
void LeaveComIfSection() {
    LeaveCriticalSection(ComIfCriticalSection());
}

// Hands every stored device, with its trust mask and link key, to the radio's security database.
void LoadPairedDevices(const BYTE* local, bool haveLocal) {
    CBTDevCfgIterator devices;
    char sub[kCfgPathSize];
    for (int n = 0; n < kMaxDeviceRecords && devices.Next(sub); ++n) {
        CBTDevCfg dev(sub);
        if (dev.Read() != 0)
            continue;
        CBTDevPerUserCfg perUser(sub);
        perUser.m_trustedMask[0] = perUser.m_trustedMask[1] = 0;
        perUser.ReadTrustedMask();
        TrustedServiceMask mask{};
        mask.word[0] = perUser.m_trustedMask[0];
        mask.word[1] = perUser.m_trustedMask[1];
        BYTE key[kLinkKeySize];
        const bool keyFound = haveLocal && GetLinkKey(dev.m_bdAddr, local, key);
        BTM_AddDevice(dev.m_bdAddr, dev.m_devClass, dev.m_name, dev.m_features, &mask,
                      keyFound ? key : nullptr);
        SecureZeroMemory(key, sizeof key);
    }
}

// The radio-up path, under the lock; the caller broadcasts the device status after leaving it.
void RadioUpPath(CBtComIf& m) {
    APP_TRACE(4, "BtComIf::device coming up");
    CBtHidApp::DeviceUp();
    if (IsHidAudioCoexistenceWarningEnabled() && InstalledHidProbe(nullptr))
        ResetAudioServiceAutoStart();
    StartConfiguredServices(m);
    g_btConfig.Apply();
    BTM_RegisterPortMgmtCallback(CBtComIf::PortEventCallback);
    CBtLanAccessService::DeviceUp();  // a reconnection outlives the service
    RegisterAvSourceCallback();
}

// The radio-down path, under the lock: every object leaves its table into `doomed`, which the
// caller deletes after leaving the lock.
void RadioDownPath(CBtComIf& m, DoomedObjects& doomed) {
    APP_TRACE(4, "BtComIf::device coming down");
    m.m_radioUp = 0;
    g_btInquiryApp.DeviceDown();
    g_btConfig.Forget();
    CBtLanAccessService::DeviceDown();
    CBtHidApp::DeviceDown();
    CBtAvApp::ShutdownAll();
    CBtExtApp::DeleteAll();
    DetachAllObjects(m, doomed);
    g_pendingRequest.busy = 0;
}

}  // namespace

CBtComIf::CBtComIf()
    : m_autoStartedSerial{},
      m_ftpHandleSequence(0),
      m_avApps{},
      m_deviceFound(nullptr),
      m_deviceLost(nullptr),
      m_delayedDevices{},
      m_delayedCount(0),
      m_localServiceCount(0),
      m_radioUp(0),
      m_suspending(0) {
    ConstructArray(m_localServices, sizeof(BtServiceRecord), kLocalServiceRecords,
                   [](void* r) { InitServiceRecord(static_cast<BtServiceRecord*>(r)); });
    ComIfCriticalSection();
    InstallProfileHooks();
    SetProfileSlots({
        .portTable = m_portTable,
        .hcrpServer = &m_hcrpServer,
        .lanAccess = &m_lanAccess,
        .headset = &m_headset,
        .handsFree = &m_handsFree,
        .audioGateway = &m_audioGateway,
        .oppServer = &m_oppServer,
        .oppClient = &m_oppClient,
        .syncServer = &m_syncServer,
        .syncClient = &m_syncClient,
        .ftpServer = &m_ftpServer,
        .hidApps = m_hidApps,
        .avApps = m_avApps,
        .extApps = m_extApps,
        .audioSink = &m_audioSink,
        .imagingServer = &m_imagingServer,
        .printImagingServer = &m_printImagingServer,
        .bppServer = &m_bppServer,
    });
}

CBtComIf::~CBtComIf() {
    // At process exit: the section directly, as the thread's queue of deferred calls may
    // already be gone.
    DoomedObjects doomed;
    EnterComIfSection();
    DetachAllObjects(*this, doomed);
    LeaveComIfSection();
    doomed.DeleteAll();
    SetProfileSlots({});
}

void CBtComIf::Init() {
    // The radio-up state is kept: every stop of the stack takes the manager down first, so a
    // radio followed up here was heard up on this start already (by the stack's event reader,
    // before this start ran), and is not announced or set up a second time.
    {
        CBtComIfLock lock;
        m_suspending = 0;
    }
    // The SDP readers fill discovery databases under the manager's lock.
    SDP_SetDbLockHooks(EnterComIfSection, LeaveComIfSection);
    BYTE local[6] = {};
    const bool haveLocal = BTM_GetLocalDeviceAddr(local) != FALSE;
    LoadPairedDevices(local, haveLocal);
    RegisterRemoteDeviceCallbacks();
    g_btInquiryApp.Register();
    g_btConfig.Apply();
    g_btSecurity.Init();
    CBtExtApp::InitTable();
    BTM_RegisterDeviceStatusCallback(BtComIf::device_state_cb);
    if (BTM_IsDeviceUp()) {
        APP_TRACE(4, "CBtComIf::Init - with device up");
        BtComIf::device_state_cb();
    } else if (IsRadioUp()) {
        APP_TRACE(4, "CBtComIf::Init - with device down");
        BtComIf::device_state_cb();  // followed up, now down: the down path tells the clients
    } else {
        APP_TRACE(4, "CBtComIf::Init - with device down");
        // The stack saw the radio up before this start (IsDeviceUp answered 1) and may have
        // lost it since, with no callback registered to hear it: clients are told it is down.
        RaiseDeviceStatus(0);
    }
    CBtComIfLock lock;
    g_pendingRequest.busy = 0;
}

void BtComIf::device_state_cb() {
    CBtComIf& m = g_btComIf;
    DoomedObjects doomed;
    LONG broadcast = 2;  // 1 up, 0 down, 2 nothing changed
    {
        CBtComIfLock lock;
        const bool up = BTM_IsDeviceUp() && !m.m_suspending;
        if (up) {
            m.CheckRadioSettings();
            if (!m.m_radioUp) {
                m.m_radioUp = 1;
                RadioUpPath(m);
                broadcast = 1;
            }
        } else if (m.m_radioUp) {
            RadioDownPath(m, doomed);
            broadcast = 0;
        }
    }
    doomed.DeleteAll();
    if (broadcast == 2)
        return;
    RaiseDeviceStatus(broadcast);
    APP_TRACE(4, broadcast ? "BtComIf::device up" : "BtComIf::device down");
}

int CBtComIf::CheckRadioSettings() {
    // The radio's power settings are adjusted here once the radio diagnostics exist; without
    // them the radio's setting stays untouched, as after a failed diagnostics open.
    return 1;
}

int CBtComIf::IsRadioUp() {
    CBtComIfLock lock;
    return static_cast<int>(g_btComIf.m_radioUp);
}

BOOL CBtComIf::IsSameServiceUuid(const BYTE* a, const BYTE* b) {
    return SameServiceClass(a, b) ? TRUE : FALSE;
}
