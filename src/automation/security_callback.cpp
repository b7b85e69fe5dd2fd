#include "automation/security_callback.h"

#include "platform/trace.h"

#include "automation/manager_event_hooks.h"

#include "automation/event_args.h"
#include "automation/event_fire.h"
#include "automation/method_frame.h"
#include "automation/security_inner.h"
#include "win32/crypt.h"

#include <string>

const CLSID CLSID_BTSecurityCallback = {
    0x6b1f7a30, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};
const IID IID_IBTSecurityCallback = {
    0x6b1f7a31, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};
const IID DIID__IBTSecurityCallbackEvents = {
    0x6b1f7a32, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};

namespace {

constexpr const char* kSource = "BTSecurityCallback.cpp";

using com::EventArgKind;
const com::EventArgDesc kAddr{EventArgKind::Bytes, 6};
const com::EventArgDesc kClass{EventArgKind::Bytes, 3};
const com::EventArgDesc kName{EventArgKind::Bytes, 248};
const com::EventArgDesc kI4{EventArgKind::I4};
const com::EventArgDesc kBool{EventArgKind::Bool};
const com::EventArgDesc kBstr{EventArgKind::Bstr};

com::EventDesc ServerEvent(DISPID id, const char* name) {
    return {id,
            name,
            {kI4, kAddr, kClass, kName, kI4, kBstr},
            {"event", "address", "deviceClass", "name", "session", "path"}};
}

// The first `size` bytes of a byte-array VARIANT read straight into `out`, with no copy left
// behind elsewhere (for a PIN); E_INVALIDARG when the array is missing or shorter.
HRESULT SecretBytes(const VARIANT& v, size_t size, BYTE* out) {
    LONG upper = -1;
    if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray || SafeArrayGetDim(v.parray) != 1 ||
        FAILED(SafeArrayGetUBound(v.parray, 1, &upper)) || upper + 1 < static_cast<LONG>(size))
        return E_INVALIDARG;
    for (LONG i = 0; i < static_cast<LONG>(size); ++i)
        if (FAILED(SafeArrayGetElement(v.parray, &i, &out[i])))
            return E_INVALIDARG;
    return S_OK;
}

std::u16string Utf8ToWide(const char* text) {
    return text ? com::Utf8ToUtf16(text) : std::u16string();
}

}  // namespace

DWORD MapAuthenticationStatus(DWORD hciStatus) {
    switch (hciStatus) {
        case 5:
            return 0x810000F1;
        case 24:
            return 0x810000F2;
        case 8:
        case 16:
        case 34:
            return 0x810000F3;
        case 4:
            return 0x810000F4;
        case 17:
        case 26:
        case 32:
        case 41:
            return 0x810000F5;
        case 23:
            return 0x810000F6;
        default:
            return hciStatus;
    }
}

const com::ClassDesc& BTSecurityCallbackClass() {
    using namespace com::arg;
    static const com::ClassDesc
        desc{
            .name = "BTSecurityCallback",
            .interfaceName = "IBTSecurityCallback",
            .clsid = CLSID_BTSecurityCallback,
            .iid = IID_IBTSecurityCallback,
            .eventsIid = DIID__IBTSecurityCallbackEvents,
            .methods =
                {
                    com::Method<&IBTSecurityCallback::RegisterSecurity, Long>(
                        "RegisterSecurity", com::Lane::Serialized, {"id"}),
                    com::Method<&IBTSecurityCallback::UnregisterSecurity, Long>(
                        "UnregisterSecurity", com::Lane::Serialized, {"id"}),
                    com::Method<&IBTSecurityCallback::BTPINCodeRequestCallback, Bytes<6>, Bytes<3>,
                                Bytes<248>, Bytes<16>, Short, Long, Long, Long>(
                        "BTPINCodeRequestCallback", com::Lane::Serialized,
                        {"address", "deviceClass", "name", "pin", "emptyPinFlag", "maskLow",
                         "maskHigh", "accept"}),
                    com::Method<&IBTSecurityCallback::BTAuthorizeRequestCallback, Bytes<6>,
                                Bytes<3>, Bytes<248>, Long, Long, Long>(
                        "BTAuthorizeRequestCallback", com::Lane::Serialized,
                        {"address", "deviceClass", "name", "maskLow", "maskHigh", "accept"}),
                    com::Method<&IBTSecurityCallback::OPP_ServerEventAuthorization, Long, Long,
                                Long, Str>("OPP_ServerEventAuthorization", com::Lane::Serialized,
                                           {"session", "event", "answer", "path"}),
                    com::Method<&IBTSecurityCallback::FTP_ServerEventAuthorization, Long,
                                Long, Long, Str>("FTP_ServerEventAuthorization",
                                                 com::Lane::Serialized,
                                                 {"session", "event", "answer", "path"}),
                    com::Method<&IBTSecurityCallback::Sync_ServerEventAuthorization, Long, Long,
                                Long, Long>("Sync_ServerEventAuthorization", com::Lane::Serialized,
                                            {"value1", "value2", "value3", "value4"}),
                    com::Method<&IBTSecurityCallback::OAPP_AuthenticateAuthentication, Long, Long,
                                Long, Str, Str>(
                        "OAPP_AuthenticateAuthentication", com::Lane::Serialized,
                        {"handle", "event", "mode", "userId", "password"}),
                },
            .events =
                {
                    {DISPID_BTPINCodeRequest,
                     "BTPINCodeRequest",
                     {kAddr, kClass, kName, kBstr},
                     {"address", "deviceClass", "name", "text"}},
                    {DISPID_BTAuthorizeRequest,
                     "BTAuthorizeRequest",
                     {kAddr, kClass, kName, kI4, kBstr},
                     {"address", "deviceClass", "name", "serviceId", "serviceName"}},
                    {DISPID_AuthenticationComplete,
                     "AuthenticationComplete",
                     {kAddr, kClass, kName, kI4},
                     {"address", "deviceClass", "name", "status"}},
                    {DISPID_LinkKeyNotification,
                     "LinkKeyNotification",
                     {kAddr, kClass, kName, {EventArgKind::Bytes, 16}},
                     {"address", "deviceClass", "name", "linkKey"}},
                    ServerEvent(DISPID_BTSyncServerEventCallback, "BTSyncServerEventCallback"),
                    ServerEvent(DISPID_BTFTPServerEventCallback, "BTFTPServerEventCallback"),
                    ServerEvent(DISPID_BTServerEvent7Callback, "BTServerEvent7Callback"),
                    {DISPID_BTSyncConflictEventCallback,
                     "BTSyncConflictEventCallback",
                     {kAddr, kClass, kName, kI4, kBstr, kI4, kI4},
                     {"address", "deviceClass", "name", "store", "objectName", "kind", "context"}},
                    {DISPID_BTSync0VcfEventCallback,
                     "BTSync0VcfEventCallback",
                     {kAddr, kClass, kName, kI4, kBstr},
                     {"address", "deviceClass", "name", "request", "path"}},
                    {DISPID_BTOAPPAuthenticateOBEXCallback,
                     "BTOAPPAuthenticateOBEXCallback",
                     {kI4, kAddr, kClass, kName, kBool, kBool, kI4, kBstr, kBstr},
                     {"event", "address", "deviceClass", "name", "userIdRequired", "readOnly",
                      "handle", "realm", "objectName"}},
                    {DISPID_BTHFPNotificationCallback,
                     "BTHFPNotificationCallback",
                     {kAddr, kClass, kName, kI4, kI4, kI4, kBstr},
                     {"address", "deviceClass", "name", "service", "call", "callSetup", "text"}},
                },
        };
    return desc;
}

CBTSecurityCallback::CBTSecurityCallback()
    : events_(static_cast<IBTSecurityCallback*>(this),
              static_cast<IConnectionPointContainer*>(this), DIID__IBTSecurityCallbackEvents) {
    InstallManagerEvents();
}

CBTSecurityCallback::~CBTSecurityCallback() = default;

void CBTSecurityCallback::FinalRelease() {
    // Leave the registration before the object goes: the router holds only live references.
    std::shared_ptr<CBTSecurityCallback_int> inner;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        inner = std::move(m_pInner);
        m_RegistrationId = 0;
    }
    if (inner)
        inner->Unregister();
    events_.UnadviseAll();
}

void* CBTSecurityCallback::InternalQueryInterface(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IBTSecurityCallback)
        return static_cast<IBTSecurityCallback*>(this);
    if (riid == IID_IConnectionPointContainer)
        return static_cast<IConnectionPointContainer*>(this);
    return nullptr;
}

HRESULT CBTSecurityCallback::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
    if (!point)
        return E_POINTER;
    *point = nullptr;
    if (riid != DIID__IBTSecurityCallbackEvents)
        return CONNECT_E_NOCONNECTION;
    *point = &events_;
    events_.AddRef();
    return S_OK;
}

bool CBTSecurityCallback::IsRegistered() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pInner != nullptr;
}

void CBTSecurityCallback::LoseRegistration() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pInner.reset();
    m_RegistrationId = 0;
}

HRESULT CBTSecurityCallback::RegisterSecurity(LONG id) {
    return RunInMethodFrame(kSource, "CBTSecurityCallback::RegisterSecurity", [&]() -> HRESULT {
        CBTSecurityCallback_int* inner = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_pInner || id == 0)
                return E_FAIL;
            m_pInner = std::make_shared<CBTSecurityCallback_int>(this);
            m_RegistrationId = id;
            inner = m_pInner.get();
        }
        CBTSecurityCallback* replaced = nullptr;
        const LONG result = inner->Register(&replaced);
        if (replaced) {
            replaced->LoseRegistration();
            replaced->ReleaseLive();
        }
        if (result != 0) {
            LoseRegistration();
            return E_FAIL;
        }
        return S_OK;
    });
}

HRESULT CBTSecurityCallback::UnregisterSecurity(LONG id) {
    return RunInMethodFrame(kSource, "CBTSecurityCallback::UnregisterSecurity", [&]() -> HRESULT {
        std::shared_ptr<CBTSecurityCallback_int> inner;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_pInner || id != m_RegistrationId)
                return S_OK;
            inner = std::move(m_pInner);
            m_RegistrationId = 0;
        }
        inner->Unregister();
        return S_OK;
    });
}

std::shared_ptr<CBTSecurityCallback_int> CBTSecurityCallback::Inner() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pInner;
}

// The reply methods act only while the object is registered.
#define WITH_INNER(call)          \
    do {                          \
        if (auto inner = Inner()) \
            inner->call;          \
    } while (0)

HRESULT CBTSecurityCallback::BTPINCodeRequestCallback(VARIANT addr, VARIANT devClass, VARIANT name,
                                                      VARIANT pin, SHORT emptyPinFlag, LONG maskLow,
                                                      LONG maskHigh, LONG accept) {
    return RunInMethodFrame(
        kSource, "CBTSecurityCallback::BTPINCodeRequestCallback", [&]() -> HRESULT {
            BYTE address[kBdAddrBytes], cls[kDevClassBytes], field[kBdNameBytes];
            BYTE typed[kPinBytes], reply[kPinBytes];
            HRESULT hr = VariantToFixedBytes(addr, sizeof address, address);
            if (SUCCEEDED(hr))
                hr = VariantToFixedBytes(devClass, sizeof cls, cls);
            if (SUCCEEDED(hr))
                hr = VariantToFixedBytes(name, sizeof field, field);
            if (SUCCEEDED(hr))
                hr = SecretBytes(pin, sizeof typed, typed);
            if (FAILED(hr)) {
                SecureZeroMemory(typed, sizeof typed);
                return hr;
            }
            const BYTE length = PinReplyBytes(typed, emptyPinFlag, reply);
            SecureZeroMemory(typed, sizeof typed);
            WITH_INNER(PinReply(address, reply, length, static_cast<DWORD>(maskLow),
                                static_cast<DWORD>(maskHigh), accept));
            SecureZeroMemory(reply, sizeof reply);
            return S_OK;
        });
}

HRESULT CBTSecurityCallback::BTAuthorizeRequestCallback(VARIANT addr, VARIANT devClass,
                                                        VARIANT name, LONG maskLow, LONG maskHigh,
                                                        LONG accept) {
    return RunInMethodFrame(
        kSource, "CBTSecurityCallback::BTAuthorizeRequestCallback", [&]() -> HRESULT {
            BYTE address[kBdAddrBytes], cls[kDevClassBytes], field[kBdNameBytes];
            HRESULT hr = VariantToFixedBytes(addr, sizeof address, address);
            if (SUCCEEDED(hr))
                hr = VariantToFixedBytes(devClass, sizeof cls, cls);
            if (SUCCEEDED(hr))
                hr = VariantToFixedBytes(name, sizeof field, field);
            if (FAILED(hr))
                return hr;
            WITH_INNER(AuthorizationReply(address, static_cast<DWORD>(maskLow),
                                          static_cast<DWORD>(maskHigh), accept));
            return S_OK;
        });
}

HRESULT CBTSecurityCallback::OPP_ServerEventAuthorization(LONG session, LONG event, LONG answer,
                                                          BSTR path) {
    return RunInMethodFrame(kSource, "CBTSecurityCallback::OPP_ServerEventAuthorization",
                            [&]() -> HRESULT {
                                WITH_INNER(OppServerAnswer(session, event, answer, path));
                                return S_OK;
                            });
}

HRESULT CBTSecurityCallback::FTP_ServerEventAuthorization(LONG session, LONG event, LONG answer,
                                                          BSTR path) {
    return RunInMethodFrame(kSource, "CBTSecurityCallback::FTP_ServerEventAuthorization",
                            [&]() -> HRESULT {
                                WITH_INNER(FtpServerAnswer(session, event, answer, path));
                                return S_OK;
                            });
}

HRESULT CBTSecurityCallback::Sync_ServerEventAuthorization(LONG, LONG, LONG, LONG) {
    return RunInMethodFrame(kSource, "CBTSecurityCallback::Sync_ServerEventAuthorization",
                            [&]() -> HRESULT {
                                WITH_INNER(SyncServerAnswer());
                                return S_OK;
                            });
}

HRESULT CBTSecurityCallback::OAPP_AuthenticateAuthentication(LONG handle, LONG event, LONG mode,
                                                             BSTR userId, BSTR password) {
    return RunInMethodFrame(
        kSource, "CBTSecurityCallback::OAPP_AuthenticateAuthentication", [&]() -> HRESULT {
            WITH_INNER(ObexAuthenticationAnswer(handle, event, mode, userId, password));
            return S_OK;
        });
}

#undef WITH_INNER

HRESULT CBTSecurityCallback::Fire(DISPID id, const EventArgs& args) {
    return static_cast<HRESULT>(FireEvent(events_, id, args.data(), args.size()));
}

namespace {

// Builds the event's arguments and raises it on `object`; an event that cannot be built is
// E_FAIL, no object E_NOINTERFACE.
template <class Build>
HRESULT SendEvent(CBTSecurityCallback* object, Build&& build) {
    if (!object)
        return E_NOINTERFACE;
    try {
        return build();
    } catch (...) {
        BtTraceCaughtException("CBTSecurityCallback");
        return E_FAIL;
    }
}

}  // namespace

HRESULT CBTSecurityCallback::SendPINCodeRequest(CBTSecurityCallback* object, const BYTE* addr,
                                                const BYTE* devClass, const char* name) {
    return SendEvent(object, [&] {
        EventArgs args;
        args.Peer(addr, devClass, name).Bstr(nullptr);
        return object->Fire(DISPID_BTPINCodeRequest, args);
    });
}

HRESULT CBTSecurityCallback::SendAuthorizeRequest(CBTSecurityCallback* object, const BYTE* addr,
                                                  const BYTE* devClass, const char* name,
                                                  BYTE serviceId, const char* serviceName) {
    return SendEvent(object, [&] {
        const std::u16string service = Utf8ToWide(serviceName);
        EventArgs args;
        args.Peer(addr, devClass, name).I4(serviceId).Bstr(service.data(), service.size());
        return object->Fire(DISPID_BTAuthorizeRequest, args);
    });
}

HRESULT CBTSecurityCallback::SendAuthenticationComplete(CBTSecurityCallback* object,
                                                        const BYTE* addr, const BYTE* devClass,
                                                        const char* name, DWORD status) {
    return SendEvent(object, [&] {
        EventArgs args;
        args.Peer(addr, devClass, name).I4(static_cast<LONG>(MapAuthenticationStatus(status)));
        return object->Fire(DISPID_AuthenticationComplete, args);
    });
}

HRESULT CBTSecurityCallback::SendLinkKeyNotification(CBTSecurityCallback* object, const BYTE* addr,
                                                     const BYTE* devClass, const char* name,
                                                     const BYTE* linkKey) {
    return SendEvent(object, [&] {
        EventArgs args;
        args.Peer(addr, devClass, name).Bytes(linkKey, kLinkKeyBytes);
        return object->Fire(DISPID_LinkKeyNotification, args);
    });
}

HRESULT CBTSecurityCallback::SendServerQuestion(CBTSecurityCallback* object, DISPID id, LONG event,
                                                const BYTE* addr, const BYTE* devClass,
                                                const char* name, LONG session, const WCHAR* path) {
    return SendEvent(object, [&] {
        EventArgs args;
        args.I4(event).Peer(addr, devClass, name).I4(session).Bstr(path);
        return object->Fire(id, args);
    });
}

HRESULT CBTSecurityCallback::SendSyncServerEvent(CBTSecurityCallback* object, LONG event,
                                                 const BYTE* addr, const BYTE* devClass,
                                                 const char* name, LONG session,
                                                 const WCHAR* path) {
    return SendServerQuestion(object, DISPID_BTSyncServerEventCallback, event, addr, devClass, name,
                              session, path);
}

HRESULT CBTSecurityCallback::SendFTPServerEvent(CBTSecurityCallback* object, LONG event,
                                                const BYTE* addr, const BYTE* devClass,
                                                const char* name, LONG session, const WCHAR* path) {
    return SendServerQuestion(object, DISPID_BTFTPServerEventCallback, event, addr, devClass, name,
                              session, path);
}

HRESULT CBTSecurityCallback::SendServerEvent7(CBTSecurityCallback* object, LONG event,
                                              const BYTE* addr, const BYTE* devClass,
                                              const char* name, LONG session, const WCHAR* path) {
    return SendServerQuestion(object, DISPID_BTServerEvent7Callback, event, addr, devClass, name,
                              session, path);
}

HRESULT CBTSecurityCallback::SendSyncConflictEvent(CBTSecurityCallback* object, const BYTE* addr,
                                                   const BYTE* devClass, const char* name,
                                                   LONG store, const WCHAR* objectName, LONG kind,
                                                   LONG value) {
    return SendEvent(object, [&] {
        EventArgs args;
        args.Peer(addr, devClass, name).I4(store).Bstr(objectName).I4(kind).I4(value);
        return object->Fire(DISPID_BTSyncConflictEventCallback, args);
    });
}

HRESULT CBTSecurityCallback::SendSync0VcfEvent(CBTSecurityCallback* object, const BYTE* addr,
                                               const BYTE* devClass, const char* name, LONG request,
                                               const WCHAR* path) {
    return SendEvent(object, [&] {
        EventArgs args;
        args.Peer(addr, devClass, name).I4(request).Bstr(path);
        return object->Fire(DISPID_BTSync0VcfEventCallback, args);
    });
}

HRESULT CBTSecurityCallback::SendOAPPAuthenticateOBEX(CBTSecurityCallback* object, LONG event,
                                                      const BYTE* addr, const BYTE* devClass,
                                                      const char* name, BYTE userIdRequired,
                                                      BYTE readOnly, LONG handle,
                                                      const WCHAR* realm, const WCHAR* objectName) {
    return SendEvent(object, [&] {
        EventArgs args;
        args.I4(event)
            .Peer(addr, devClass, name)
            .Bool(userIdRequired != 0)
            .Bool(readOnly != 0)
            .I4(handle)
            .Bstr(realm)
            .Bstr(objectName);
        return object->Fire(DISPID_BTOAPPAuthenticateOBEXCallback, args);
    });
}

HRESULT CBTSecurityCallback::SendHFPNotification(CBTSecurityCallback* object, const BYTE* addr,
                                                 const BYTE* devClass, const char* name,
                                                 BYTE service, BYTE call, BYTE callSetup,
                                                 const WCHAR* text) {
    return SendEvent(object, [&] {
        EventArgs args;
        args.Peer(addr, devClass, name).I4(service).I4(call).I4(callSetup).Bstr(text);
        return object->Fire(DISPID_BTHFPNotificationCallback, args);
    });
}
