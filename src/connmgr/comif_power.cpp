// Power and console session: the suspend query, suspend, resume and the idle test.
#include "connmgr/bt_comif.h"

#include "drivers/interface/service_class.h"
#include "connmgr/comif_teardown.h"
#include "common/comif_trace.h"
#include "connmgr/rem_dev_info.h"
#include "platform/os_class.h"
#include "platform/sdp_uuid.h"
#include "profiles/profile_classes.h"
#include "stack/btm/btm_requests.h"
#include "win32/clock.h"
#include "win32/message_box.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kSuspendCaption[] = "Bluetooth";
constexpr char kSuspendQuestion[] =
    "The Bluetooth service \"%s\" is connected. Suspending will end the connection. Continue?";

template <typename T>
bool Connected(const T* object) {
    return object && object->m_bConnected;
}

bool AnyFtpClient(const CBtComIf& m) {
    for (const auto& c : m.m_ftpClients)
        if (c)
            return true;
    return false;
}

// Transfers and transfer or print servers with a peer: a suspend would cut them.
bool TransferActive(const CBtComIf& m) {
    return AnyFtpClient(m) || m.m_oppClient || m.m_syncClient ||
           Connected(m.m_ftpServer.object.get()) || Connected(m.m_oppServer.object.get()) ||
           Connected(m.m_syncServer.object.get()) || Connected(m.m_hcrpServer.object.get()) ||
           Connected(m.m_printImagingServer.get()) || Connected(m.m_bppServer.get()) ||
           Connected(m.m_imagingServer.object.get());
}

WORD ShortClass(const BYTE* uuid) {
    GUID guid;
    std::memcpy(&guid, uuid, sizeof guid);
    return static_cast<WORD>(SdpUuidShortValue(guid));
}

}  // namespace

BOOL BtComIf::QuerySuspend() {
    CBtComIf& m = g_btComIf;
    DoomedObjects doomed;
    DWORD count;
    {
        CBtComIfLock lock;
        m.m_localServiceCount = GetLocalServiceRecords(kLocalServiceRecords, m.m_localServices);
        if (TransferActive(m)) {
            APP_TRACE(4, "BtComIf::QuerySuspend - returned FALSE");
            return FALSE;
        }
        count = m.m_localServiceCount;
    }
    // Asked before anything is deleted: a Cancel keeps the dial-up and LAN access links.
    for (DWORD i = 0; i < count; ++i) {
        const BtServiceRecord& record = m.m_localServices[i];
        if (record.state != 2)
            continue;
        bool silent = false;
        if (ShortClass(record.uuid) == UUID_LAN_ACCESS) {
            CBtComIfLock lock;
            silent = m.m_lanAccess.object && m.m_lanAccess.object->QuerySuspend();
        }
        if (silent)
            continue;
        char text[sizeof kSuspendQuestion + kServiceNameField];
        std::snprintf(text, sizeof text, kSuspendQuestion, record.serviceName);
        if (MessageBoxA(nullptr, text, kSuspendCaption, MB_OKCANCEL) != IDOK) {
            APP_TRACE(4, "BtComIf::QuerySuspend - returned FALSE");
            return FALSE;
        }
    }
    {
        CBtComIfLock lock;
        for (PortTableEntry& entry : m.m_portTable)
            if (entry.kind == kPortDialupClient || entry.kind == kPortLanClient)
                DetachPortEntry(entry, doomed);
    }
    doomed.DeleteAll();
    APP_TRACE(4, "BtComIf::QuerySuspend - returned TRUE");
    return TRUE;
}

void CBtComIf::Suspend(BOOL systemSuspend) {
    if (systemSuspend) {
        {
            CBtComIfLock lock;
            CBtLanAccessService::Suspend();
        }
        // Before Windows 2000 the wake-up filter is programmed here and the driver told.
        if (GetOsClass() < 5)
            btm_if_power_state_change(1);
    }
    {
        CBtComIfLock lock;
        m_suspending = 1;
    }
    BtComIf::device_state_cb();
    Sleep(500);
}

void CBtComIf::Resume() {
    Sleep(500);
    if (GetOsClass() < 5)
        btm_if_power_state_change(0);
    {
        CBtComIfLock lock;
        m_suspending = 0;
    }
    BtComIf::device_state_cb();
    CBtComIfLock lock;
    CBtLanAccessService::Resume();  // a reconnection outlives the service
}

BOOL CBtComIf::IsIdle() {
    CBtComIfLock lock;
    m_localServiceCount = GetLocalServiceRecords(kLocalServiceRecords, m_localServices);
    if (TransferActive(*this) || Connected(m_headset.object.get()) ||
        Connected(m_handsFree.object.get()) || Connected(m_audioSink.get()))
        return FALSE;
    return TRUE;
}

LRESULT CBtComIf::HandleCopyData(WPARAM wParam, LPARAM lParam) {
    return CBtExtApp::HandleCopyData(wParam, lParam);
}
