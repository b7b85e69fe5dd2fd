#include "automation/management_api.h"

#include "automation/manager_event_hooks.h"

#include "automation/bt_hresult.h"
#include "automation/event_fire.h"
#include "automation/host_services.h"
#include "automation/method_frame.h"
#include "stack/btm/btm_device_up.h"
#include "stack/btm/btm_requests.h"
#include "win32/com/com_errors.h"
#include "win32/dbus/call_context.h"
#include "win32/windows.h"

#include <utility>

const CLSID CLSID_BTMApi = {
    0x6b1f7a10, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};
const IID IID_IBTMApi = {
    0x6b1f7a11, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};
const IID DIID__IBTMApiEvents = {
    0x6b1f7a12, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};

namespace {

constexpr const char* kSource = "BTMApi.cpp";

ApiInstanceList<CBTMApi>& ManagementList() {
    static ApiInstanceList<CBTMApi>* list = new ApiInstanceList<CBTMApi>;  // outlives statics
    return *list;
}

}  // namespace

const com::ClassDesc& BTMApiClass() {
    using namespace com::arg;
    static const com::ClassDesc desc{
        .name = "BTMApi",
        .interfaceName = "IBTMApi",
        .clsid = CLSID_BTMApi,
        .iid = IID_IBTMApi,
        .eventsIid = DIID__IBTMApiEvents,
        .methods =
            {
                com::Method<&IBTMApi::RegisterDeviceResetSink, CallerSink>(
                    "RegisterDeviceResetSink", com::Lane::Free, {"sink"}),
                com::Method<&IBTMApi::IsDeviceUp, OutLong>("IsDeviceUp", com::Lane::TryOnBus, {"up"}),
                com::Method<&IBTMApi::InitializeStack>("InitializeStack", com::Lane::Free),
                com::Method<&IBTMApi::StopStack>("StopStack", com::Lane::Free),
                com::Method<&IBTMApi::ResetConfiguration>("ResetConfiguration"),
            },
        .events =
            {
                {DISPID_DeviceReset, "DeviceReset", {{com::EventArgKind::I4}}, {"value"}},
                {DISPID_ConfigurationReset, "ConfigurationReset", {}, {}},
                {DISPID_DeviceStatus,
                 "DeviceStatus",
                 {{com::EventArgKind::I4}, {com::EventArgKind::I4}},
                 {"reserved", "up"}},
            },
    };
    return desc;
}

CBTMApi::CBTMApi()
    : events_(static_cast<IBTMApi*>(this), static_cast<IConnectionPointContainer*>(this),
              DIID__IBTMApiEvents) {
    InstallManagerEvents();
    ManagementList().Link(this);
}

CBTMApi::~CBTMApi() {
    ManagementList().Unlink(this);  // when it was made but never served (no FinalRelease)
}

void CBTMApi::FinalRelease() {
    // The object is shared: its end comes with its factory's, not with a last reference, so
    // a broadcast of another thread may still be calling it. It leaves the list while whole,
    // waiting for such a walk, before anything of it is torn down.
    ManagementList().Unlink(this);
    events_.UnadviseAll();
    IStream* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(streamLock_);
        old = std::exchange(deviceResetSink_, nullptr);
    }
    if (old)
        old->Release();  // drops the client's sink: not under the lock
}

void* CBTMApi::InternalQueryInterface(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IBTMApi)
        return static_cast<IBTMApi*>(this);
    if (riid == IID_ISupportErrorInfo)
        return static_cast<ISupportErrorInfo*>(this);
    if (riid == IID_IConnectionPointContainer)
        return static_cast<IConnectionPointContainer*>(this);
    return nullptr;
}

HRESULT CBTMApi::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IBTMApi ? S_OK : S_FALSE;
}

HRESULT CBTMApi::NotifyDeviceStatus(LONG first, LONG up) {
    BroadcastDeviceStatus(first, up);
    return S_OK;
}

HRESULT CBTMApi::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
    if (!point)
        return E_POINTER;
    *point = nullptr;
    if (riid != DIID__IBTMApiEvents)
        return CONNECT_E_NOCONNECTION;
    *point = &events_;
    events_.AddRef();
    return S_OK;
}

HRESULT CBTMApi::RegisterDeviceResetSink(IUnknown* sink) {
    IStream* stream = nullptr;
    HRESULT hr = CoMarshalInterThreadInterfaceInStream(DIID__IBTMApiEvents, sink, &stream);
    if (FAILED(hr))
        return hr;
    IStream* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(streamLock_);
        old = std::exchange(deviceResetSink_, stream);
    }
    if (old)
        old->Release();  // drops the client's sink: not under the lock
    return hr;
}

HRESULT CBTMApi::IsDeviceUp(LONG* up) {
    if (!up)
        return E_POINTER;
    // The state the stack keeps from its device events answers without a driver request; when
    // it is not known, the driver is asked (on a worker: the bus thread may not wait for it).
    BOOL known = FALSE;
    if (!BTM_KnownDeviceUp(&known)) {
        if (!dbus::CallMayWait())
            return E_PENDING;
        known = BTM_IsDeviceUp();
    }
    *up = known ? 1 : 0;
    return S_OK;
}

HRESULT CBTMApi::InitializeStack() {
    if (auto initialize = HostServices().initializeStack)
        initialize();
    return S_OK;
}

HRESULT CBTMApi::StopStack() {
    if (auto stop = HostServices().stopStack)
        stop();
    return S_OK;
}

HRESULT CBTMApi::ResetConfiguration() {
    HRESULT hr = RunInMethodFrame(kSource, "CBTMApi::ResetConfiguration", []() -> HRESULT {
        auto reset = HostServices().resetConfiguration;
        if (!reset)
            return E_NOTIMPL;
        return BtResultToHresultFailingNegative(static_cast<BtResult>(reset()));
    });
    if (hr == S_OK) {
        HANDLE thread = CreateThread(nullptr, 0, &CBTMApi::ResetThreadProc, this, 0, nullptr);
        if (thread)
            CloseHandle(thread);
    }
    return hr;
}

DWORD CBTMApi::ResetThreadProc(void* object) {
    // Taking and leaving the manager's lock waits for the reset still holding it; the event
    // goes out after that, so no client is called while the lock is held.
    const AutomationHostServices& services = HostServices();
    if (services.lockManager)
        services.lockManager();
    if (services.unlockManager)
        services.unlockManager();
    if (object)
        BroadcastConfigurationReset();
    return 0;
}

LONG CBTMApi::Fire_DeviceStatus(LONG first, LONG up) {
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_I4;
    args[0].lVal = first;
    args[1].vt = VT_I4;
    args[1].lVal = up;
    return FireEvent(events_, DISPID_DeviceStatus, args, 2);
}

LONG CBTMApi::Fire_ConfigurationReset() {
    return FireEvent(events_, DISPID_ConfigurationReset, nullptr, 0);
}

void CBTMApi::BroadcastDeviceStatus(LONG first, LONG up) {
    ManagementList().ForEach([&](CBTMApi& api) { api.Fire_DeviceStatus(first, up); });
}

void CBTMApi::BroadcastConfigurationReset() {
    ManagementList().ForEach([](CBTMApi& api) { api.Fire_ConfigurationReset(); });
}
