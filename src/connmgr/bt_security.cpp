#include "connmgr/bt_security.h"
#include "connmgr/manager_events.h"

#include "config/dev_per_user_cfg.h"
#include "config/device_address.h"
#include "config/link_keys.h"
#include "common/comif_lock.h"
#include "common/comif_trace.h"
#include "connmgr/rem_dev_hooks.h"
#include "connmgr/rem_dev_info.h"
#include "stack/btm/btm_events.h"
#include "stack/btm/btm_requests.h"
#include "win32/crypt.h"
#include "win32/handle.h"
#include "win32/sync.h"

#include <cstring>
#include <new>

namespace {

constexpr BYTE kReasonRefused = 11;
constexpr BYTE kAnswerPassedOn = 1;
constexpr BYTE kAnswerRefused = 3;
constexpr BYTE kLinkKeyFound = 0;
constexpr BYTE kLinkKeyMissing = 7;
constexpr DWORD kStatusNoEvent = 14;
constexpr BYTE kMaxPinLength = 16;

TrustedServiceMask MaskOf(DWORD word0, DWORD word1) {
    TrustedServiceMask mask{};
    mask.word[0] = ExpandTrustedMask(word0);
    mask.word[1] = word1;
    return mask;
}

void RefusePin(const BYTE* addr) {
    const BYTE zeros[kMaxPinLength] = {};
    const TrustedServiceMask none{};
    BTM_PINCodeReply(addr, kReasonRefused, 0, zeros, &none);
}

bool WizardHandlesPairing() {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, "WizardHandlesPairingResult");
    if (!event)
        return false;
    CloseHandle(event);
    return true;
}

BYTE NoAnswer() {
    return FALSE;
}

}  // namespace

DWORD ExpandTrustedMask(DWORD word0) {
    for (DWORD group : kTrustGroups)
        if (word0 & group)
            word0 |= group;
    return word0;
}

BYTE MapSecurityServiceId(BYTE id) {
    switch (id) {
        case 14:
        case 15:
        case 16:
            return 2;
        case 18:
        case 19:
            return 8;
        case 26:
        case 27:
        case 28:
            return 17;
        default:
            return id;
    }
}

CBtSecurity::CBtSecurity() = default;
CBtSecurity::~CBtSecurity() = default;

void CBtSecurity::Init() {
    BtmSecurityCallbacks callbacks;
    callbacks.authorize = OnAuthorizeRequest;
    callbacks.pinRequest = OnPinCodeRequest;
    callbacks.unused = nullptr;
    callbacks.linkKeyRequest = OnLinkKeyRequest;
    callbacks.authComplete = OnAuthenticationComplete;
    callbacks.sixth = [](const BYTE*, const BYTE*, const char*) { return NoAnswer(); };
    BTM_SecRegister(&callbacks);
    BTM_SecRegisterLinkKeyNotificationCallback(OnLinkKeyNotification);
}

BtResult CBtSecurity::RegisterCallbackObject(SecurityEventTarget* object) {
    CBtComIfLock lock;
    if (!object || (m_registered && m_registered != object))
        return BT_ERR_BUSY;
    m_registered = object;
    return BT_SUCCESS;
}

BtResult CBtSecurity::UnregisterCallbackObject(SecurityEventTarget* object) {
    CBtComIfLock lock;
    if (!object || m_registered != object)
        return BT_ERR_BUSY;
    m_registered = nullptr;
    // Questions the handler had are no longer anyone's to answer.
    for (Outstanding& o : m_outstanding)
        o.question = Question::kNone;
    return BT_SUCCESS;
}

SecurityEventTarget* CBtSecurity::RegisteredObject() {
    CBtComIfLock lock;
    return m_registered;
}

void CBtSecurity::MarkOutstanding(const BYTE* addr, Question q) {
    Outstanding* slot = nullptr;
    for (Outstanding& o : m_outstanding) {
        if (o.question == q && std::memcmp(o.addr, addr, 6) == 0) {
            slot = &o;
            break;
        }
        if (!slot && o.question == Question::kNone)
            slot = &o;
    }
    if (!slot) {
        // Full: the question asked longest ago gives way.
        slot = &m_outstanding[0];
        for (Outstanding& o : m_outstanding)
            if (o.order < slot->order)
                slot = &o;
    }
    std::memcpy(slot->addr, addr, 6);
    slot->question = q;
    slot->order = ++m_order;
}

bool CBtSecurity::TakeOutstanding(const BYTE* addr, Question q) {
    for (Outstanding& o : m_outstanding) {
        if (o.question == q && std::memcmp(o.addr, addr, 6) == 0) {
            o.question = Question::kNone;
            return true;
        }
    }
    return false;
}

void CBtSecurity::ClearOutstanding(const BYTE* addr, Question q) {
    TakeOutstanding(addr, q);
}

template <typename Send>
void CBtSecurity::Forward(Send send) {
    SecurityEventTarget* object;
    {
        CBtComIfLock lock;
        object = m_registered;
        if (object && !object->HoldLive())
            object = nullptr;
    }
    if (!object)
        return;
    send(object);
    object->ReleaseHold();
}

BOOL CBtSecurity::FireServerEvent(LONG event, const BYTE* addr, const BYTE* devClass,
                                  const char* name, LONG session, const WCHAR* path) {
    Forward([&](SecurityEventTarget* o) {
        o->RaiseSyncServerEvent(event, addr, devClass, name, session, path);
    });
    return FALSE;
}

BOOL CBtSecurity::FireFTPServerEvent(LONG event, const BYTE* addr, const BYTE* devClass,
                                     const char* name, LONG session, const WCHAR* path) {
    Forward([&](SecurityEventTarget* o) {
        o->RaiseFTPServerEvent(event, addr, devClass, name, session, path);
    });
    return FALSE;
}

BOOL CBtSecurity::FireOBEXAuthenticate(LONG event, const BYTE* addr, const BYTE* devClass,
                                       const char* name, BYTE userIdRequired, BYTE readOnly,
                                       LONG handle, const WCHAR* realm, const WCHAR* objectName) {
    Forward([&](SecurityEventTarget* o) {
        o->RaiseOAPPAuthenticateOBEX(event, addr, devClass, name, userIdRequired, readOnly, handle,
                                     realm, objectName);
    });
    return FALSE;
}

BOOL CBtSecurity::FireSyncConflictEvent(const BYTE* addr, const BYTE* devClass, const char* name,
                                        LONG store, const WCHAR* objectName, LONG kind,
                                        LONG value) {
    Forward([&](SecurityEventTarget* o) {
        o->RaiseSyncConflictEvent(addr, devClass, name, store, objectName, kind, value);
    });
    return FALSE;
}

BOOL CBtSecurity::FireSync0VcfEvent(const BYTE* addr, const BYTE* devClass, const char* name,
                                    LONG request, const WCHAR* path) {
    Forward([&](SecurityEventTarget* o) {
        o->RaiseSync0VcfEvent(addr, devClass, name, request, path);
    });
    return FALSE;
}

BOOL CBtSecurity::FireHeadsetIndication(const BYTE* addr, const BYTE* devClass, const char* name,
                                        BYTE service, BYTE call, BYTE callSetup,
                                        const WCHAR* text) {
    Forward([&](SecurityEventTarget* o) {
        o->RaiseHFPNotification(addr, devClass, name, service, call, callSetup, text);
    });
    return FALSE;
}

template <typename Send>
bool CBtSecurity::Ask(const BYTE* addr, Question q, Send send, HRESULT* result) {
    SecurityEventTarget* object;
    {
        CBtComIfLock lock;
        object = m_registered;
        if (object && !object->HoldLive())
            object = nullptr;
        if (object)
            MarkOutstanding(addr, q);
    }
    *result = E_NOINTERFACE;
    if (object) {
        *result = send(object);
        object->ReleaseHold();
    }
    if (*result < 0) {
        CBtComIfLock lock;
        ClearOutstanding(addr, q);
        return false;
    }
    return true;
}

BYTE CBtSecurity::OnAuthorizeRequest(const BYTE* addr, const BYTE* devClass, const char* name,
                                     const char* serviceName, BYTE serviceId, BYTE) {
    const BYTE id = MapSecurityServiceId(serviceId);
    HRESULT hr;
    const bool asked = g_btSecurity.Ask(
        addr, Question::kAuthorize,
        [&](SecurityEventTarget* object) {
            return object->RaiseAuthorizeRequest(addr, devClass, name, id,
                                                 serviceName ? serviceName : "");
        },
        &hr);
    if (!asked) {
        APP_TRACE(1, "Failed to send Authorization Request:0x%x", static_cast<unsigned>(hr));
        const TrustedServiceMask none{};
        BTM_DeviceAuthorized(addr, kReasonRefused, &none);
        return kAnswerRefused;
    }
    return kAnswerPassedOn;
}

BYTE CBtSecurity::OnPinCodeRequest(const BYTE* addr, const BYTE* devClass, const char* name) {
    if (WizardHandlesPairing()) {
        APP_TRACE(1, "Wizard is in charge Failing PINCodeRequest");
        RefusePin(addr);
        return kAnswerRefused;
    }
    HRESULT hr;
    const bool asked = g_btSecurity.Ask(
        addr, Question::kPin,
        [&](SecurityEventTarget* object) {
            return object->RaisePINCodeRequest(addr, devClass, name);
        },
        &hr);
    if (!asked) {
        APP_TRACE(1, "Failed to send PINCodeRequest:0x%x", static_cast<unsigned>(hr));
        RefusePin(addr);
        return kAnswerRefused;
    }
    return kAnswerPassedOn;
}

BYTE CBtSecurity::OnLinkKeyRequest(const BYTE* addr, BYTE* linkKey) {
    BYTE local[6];
    if (!BTM_GetLocalDeviceAddr(local))
        return kLinkKeyMissing;
    return GetLinkKey(addr, local, linkKey) ? kLinkKeyFound : kLinkKeyMissing;
}

BYTE CBtSecurity::OnLinkKeyNotification(const BYTE* addr, const BYTE* devClass, const char* name,
                                        const BYTE* linkKey, BYTE) {
    BYTE cls[3] = {};
    if (devClass)
        std::memcpy(cls, devClass, sizeof cls);
    cls[0] &= 0x7F;
    // The new pairing has succeeded: its key replaces any older one.
    BYTE local[6];
    if (linkKey && BTM_GetLocalDeviceAddr(local))
        StoreLinkKey(addr, local, linkKey, nullptr);
    bool report = false;
    BYTE reportAddr[6];
    char reportName[kPeerNameField];
    DWORD connected = 0;
    {
        CBtComIfLock lock;
        CBtRemDevInfo* rec = CBtRemDevInfo::Find(addr);
        if (!rec)
            rec = new (std::nothrow) CBtRemDevInfo(addr, cls, 1, 0, 0);
        if (!rec)
            return 0;
        rec->m_paired = 1;
        char unnamed[kPeerNameField] = {};
        if (!name || !name[0])
            RemDevUnnamedDeviceName(unnamed, sizeof unnamed);
        const char* given = name && name[0] ? name : unnamed;
        rec->SetName(strlen(given), given);
        if (RemDevPassesInquiryFilter(addr, cls, rec->m_name)) {
            report = true;
            std::memcpy(reportAddr, addr, 6);
            std::memcpy(reportName, rec->m_name, sizeof reportName);
            connected = rec->m_connected;
        }
    }
    if (report)
        RemDevReportFound(reportAddr, cls, reportName, connected);
    return 0;
}

BYTE CBtSecurity::OnAuthenticationComplete(const BYTE* addr, const BYTE* devClass, const char* name,
                                           DWORD status) {
    SecurityEventTarget* object;
    {
        CBtComIfLock lock;
        g_btSecurity.ClearOutstanding(addr, Question::kPin);
        object = g_btSecurity.m_registered;
        if (object && !object->HoldLive())
            object = nullptr;
    }
    if (status == kStatusNoEvent) {
        if (object)
            object->ReleaseHold();
        return 0;
    }
    HRESULT hr = E_NOINTERFACE;
    if (object) {
        hr = object->RaiseAuthenticationComplete(addr, devClass, name, status);
        object->ReleaseHold();
    }
    if (hr < 0)
        APP_TRACE(1, "Failed to send AuthenticationComplete:0x%x", static_cast<unsigned>(hr));
    return 0;
}

BtResult CBtSecurity::AnswerPinRequest(SecurityEventTarget* object, const BYTE* addr,
                                       const BYTE* pin, BYTE pinLength, DWORD mask0, DWORD mask1,
                                       BOOL accept) {
    if (pinLength > kMaxPinLength)
        return BT_ERR_BUSY;
    {
        CBtComIfLock lock;
        if (!object || object != m_registered || !TakeOutstanding(addr, Question::kPin))
            return BT_ERR_BUSY;
    }
    if (accept && (mask0 || mask1))
        SaveDeviceAuthorization(addr, mask0, mask1);
    BYTE pinBytes[kMaxPinLength] = {};
    if (pin)
        std::memcpy(pinBytes, pin, pinLength);
    const TrustedServiceMask mask = MaskOf(mask0, mask1);
    BTM_PINCodeReply(addr, accept ? 0 : kReasonRefused, accept ? pinLength : 0, pinBytes, &mask);
    SecureZeroMemory(pinBytes, sizeof pinBytes);
    return BT_SUCCESS;
}

BtResult CBtSecurity::AnswerAuthorizeRequest(SecurityEventTarget* object, const BYTE* addr,
                                             DWORD mask0, DWORD mask1, BOOL accept) {
    PendingReplyCallback reply;
    {
        CBtComIfLock lock;
        if (!object || object != m_registered || !TakeOutstanding(addr, Question::kAuthorize))
            return BT_ERR_BUSY;
        reply = FindPendingReply(addr);
        if (reply)
            RemovePendingReply(addr, reply);
    }
    if (accept && (mask0 || mask1))
        SaveDeviceAuthorization(addr, mask0, mask1);
    if (reply) {
        reply(addr, accept ? 1 : 0);
        return BT_SUCCESS;
    }
    const TrustedServiceMask mask = MaskOf(mask0, mask1);
    BTM_DeviceAuthorized(addr, accept ? 0 : kReasonRefused, &mask);
    return BT_SUCCESS;
}

void CBtSecurity::SaveDeviceAuthorization(const BYTE* addr, DWORD mask0, DWORD mask1) {
    char text[kDeviceAddressTextSize];
    DeviceAddressToText(addr, text);
    CBTDevPerUserCfg perUser(text);
    perUser.WriteTrustedMask(mask0, mask1);
}

// A service waiting for the user's answer has put a question to the user, whether it asked
// through an authorization request or told the user of an incoming call: the user's
// authorization answer for that device is taken as the answer. The same wait added again (a
// phone repeats its caller id with every ring) stays one entry, so ringing never fills the table.
BOOL CBtSecurity::AddPendingReply(const BYTE* addr, PendingReplyCallback cb) {
    CBtComIfLock lock;
    PendingReply* free = nullptr;
    for (PendingReply& r : m_pendingReplies) {
        if (r.callback == cb && std::memcmp(r.addr, addr, 6) == 0) {
            MarkOutstanding(addr, Question::kAuthorize);
            return TRUE;
        }
        if (!free && !r.callback)
            free = &r;
    }
    if (!free)
        return FALSE;
    std::memcpy(free->addr, addr, 6);
    free->callback = cb;
    ++m_pendingCount;
    MarkOutstanding(addr, Question::kAuthorize);
    return TRUE;
}

// The wait is over: an answer that comes after it is no longer taken.
BOOL CBtSecurity::RemovePendingReply(const BYTE*, PendingReplyCallback cb) {
    CBtComIfLock lock;
    for (PendingReply& r : m_pendingReplies) {
        if (r.callback && r.callback == cb) {
            r.callback = nullptr;
            --m_pendingCount;
            ClearOutstanding(r.addr, Question::kAuthorize);
            return TRUE;
        }
    }
    return FALSE;
}

PendingReplyCallback CBtSecurity::FindPendingReply(const BYTE* addr) {
    CBtComIfLock lock;
    for (const PendingReply& r : m_pendingReplies)
        if (r.callback && std::memcmp(r.addr, addr, 6) == 0)
            return r.callback;
    return nullptr;
}
