#include "profiles/lan/lan_access_reconnection.h"

#include "config/app_cfg.h"
#include "connmgr/bt_comif.h"
#include "common/comif_lock.h"
#include "common/comif_trace.h"
#include "profiles/lan/lan_access_service.h"
#include "stack/btm/btm_requests.h"
#include "win32/clock.h"

#include <cstring>
#include <new>

CBtLanAccessReconnection g_lanReconnection;

CBtLanAccessReconnection::CBtLanAccessReconnection() {
    TimerList::InitEntry(&m_Timer);
    BTU_SetTimerCallback(&m_Timer, TimerCallback);
}

void CBtLanAccessReconnection::StartTimer() {
    BTU_TimerStart(&m_Timer, BTU_TTYPE_CALLBACK, kTickSeconds);
}

void CBtLanAccessReconnection::StopTimer() {
    BTU_TimerStop(&m_Timer);
}

void CBtLanAccessReconnection::RememberName(const char* name) {
    size_t n = name ? strnlen(name, 4096) : 0;
    if (n >= sizeof m_ServiceName) {
        n = sizeof m_ServiceName - 1;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;  // never half a UTF-8 character
    }
    std::memcpy(m_ServiceName, name ? name : "", n);
    m_ServiceName[n] = 0;
}

void CBtLanAccessReconnection::TimerCallback(TimerListEntry*) {
    bool reconnect = false;
    {
        CBtComIfLock lock;
        CBtLanAccessReconnection& r = g_lanReconnection;
        if (++r.m_Retries > kMaxRetries) {
            APP_TRACE(1, "CBtLanAccessReconnection::failed to reconnect after %d tries",
                      static_cast<int>(kMaxRetries));
            r.m_Retries = 0;
            r.StopTimer();
            r.m_bTimerRunning = 0;
        } else if (!BTM_IsDeviceUp()) {
            APP_TRACE(4, "CBtLanAccessService::ReconnectClient waiting for the device to come up");
            r.StartTimer();
        } else {
            r.m_Retries = 0;
            reconnect = true;
        }
    }
    if (reconnect)
        CBtLanAccessService::ReconnectClient();
}

void CBtLanAccessService::Suspend() {
    CBtComIfLock lock;
    CBtLanAccessReconnection& r = g_lanReconnection;
    r.m_bPending = 0;
    CBtLanAccessService* service = g_btComIf.m_lanAccess.object.get();
    if (!service)
        return;
    CBTLAPAppCfg app(nullptr);
    app.Read();
    if (!app.m_enableAutoReconnect || service->m_Role != kRolePanu)
        return;
    for (const Link& link : service->m_Links)
        if (link.hLink && link.pApp) {
            r.m_bPending = 1;
            r.m_ServiceGuid = link.pApp->m_ServiceGuid;
            std::memcpy(r.m_BdAddr, link.BdAddr, sizeof r.m_BdAddr);
            r.RememberName(link.pApp->m_ServiceName);
            return;
        }
}

namespace {
void StartReconnectTimer() {
    CBtLanAccessReconnection& r = g_lanReconnection;
    APP_TRACE(4, "CBtLanAccessService::Resume will start reconnect in %d",
              static_cast<int>(CBtLanAccessReconnection::kTickSeconds));
    r.m_Retries = 0;
    r.StartTimer();
    r.m_bTimerRunning = 1;
    r.m_bInterrupted = 0;
}
}  // namespace

void CBtLanAccessService::Resume() {
    CBtComIfLock lock;
    CBtLanAccessReconnection& r = g_lanReconnection;
    if (r.m_bPending) {
        StartReconnectTimer();
    } else {
        APP_TRACE(4, "CBtLanAccessService::Resume No reconnect ordered");
        r.m_bTimerRunning = 0;
        r.m_bInterrupted = 0;
    }
}

void CBtLanAccessService::DeviceUp() {
    CBtComIfLock lock;
    CBtLanAccessReconnection& r = g_lanReconnection;
    if (r.m_bInterrupted) {
        APP_TRACE(4, "CBtLanAccessService::DeviceUp while reconnect is interrupted");
        r.m_bInterrupted = 0;
    }
    if (r.m_bPending)
        StartReconnectTimer();
}

void CBtLanAccessService::DeviceDown() {
    CBtComIfLock lock;
    CBtLanAccessReconnection& r = g_lanReconnection;
    if (!r.m_bTimerRunning)
        return;
    APP_TRACE(4, "CBtLanAccessService::DeviceDown while reconnect is pending");
    r.m_bInterrupted = 1;
    r.StopTimer();
}

// On the BTU task. The pause before the connect is taken without the manager's lock, so that
// the host's other clients go on meanwhile.
void CBtLanAccessService::ReconnectClient() {
    GUID guid;
    BYTE peer[6];
    char name[CBtLanAccessReconnection::kServiceNameSize];
    {
        CBtComIfLock lock;
        CBtLanAccessReconnection& r = g_lanReconnection;
        r.StopTimer();
        r.m_bTimerRunning = 0;
        if (!r.m_bPending)
            return;
        r.m_bPending = 0;
        guid = r.m_ServiceGuid;
        std::memcpy(peer, r.m_BdAddr, sizeof peer);
        std::memcpy(name, r.m_ServiceName, sizeof name);
    }
    Sleep(CBtLanAccessReconnection::kPauseBeforeConnectMs);
    APP_TRACE(4, "CBtLanAccessService::ReconnectClient starting connect");
    CBtComIfLock lock;
    std::unique_ptr<CBtLanAccessService>& slot = g_btComIf.m_lanAccess.object;
    if (!slot) {
        slot.reset(new (std::nothrow)
                       CBtLanAccessService(nullptr, nullptr, reinterpret_cast<const BYTE*>(&guid)));
        if (!slot)
            return;
    }
    CBtLanAccessService* service = slot.get();
    service->Connect(nullptr, nullptr, peer, reinterpret_cast<const BYTE*>(&guid), name);
}
