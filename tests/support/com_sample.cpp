#include "support/com_sample.h"

#include "win32/com/com_ref.h"
#include "win32/dbus/call_context.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

const CLSID CLSID_Sample = {
    0x5a3c1e01, 0x7d2b, 0x4f60, {0x9a, 0x11, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x01}};
const CLSID CLSID_SharedSample = {
    0x5a3c1e02, 0x7d2b, 0x4f60, {0x9a, 0x11, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x02}};
const IID IID_ISample = {
    0x5a3c1e03, 0x7d2b, 0x4f60, {0x9a, 0x11, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x03}};
const IID DIID__ISampleEvents = {
    0x5a3c1e04, 0x7d2b, 0x4f60, {0x9a, 0x11, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x04}};

namespace {

using namespace com::arg;

com::ClassDesc Describe(const char* name, const CLSID& clsid) {
    return com::ClassDesc{
        .name = name,
        .interfaceName = "ISample",
        .clsid = clsid,
        .iid = IID_ISample,
        .eventsIid = DIID__ISampleEvents,
        .methods =
            {
                com::Method<&ISample::Push, Bytes<6>, Str, OutLong>("Push", com::Lane::Serialized,
                                                                    {"address", "name", "handle"}),
                com::Method<&ISample::Peek, InOutBytes<6>, Short, OutLong>(
                    "Peek", com::Lane::Free, {"address", "flags", "pushes"}),
                com::Method<&ISample::Count, OutLong>("Count", com::Lane::TryOnBus, {"pushes"}),
            },
        .events =
            {{1,
              "Pushed",
              {{com::EventArgKind::I4}, {com::EventArgKind::Bytes, 6}, {com::EventArgKind::Bstr}},
              {"handle", "address", "name"}}},
    };
}

std::mutex gateMutex;
std::condition_variable gateChanged;
bool gateOpen = true;
int gateWaiters = 0;

std::atomic<LONG> nextHandle{0};

std::atomic<bool> countOnBus{true};
std::atomic<bool> countMayWait{false};

}  // namespace

const com::ClassDesc& SampleClass() {
    static const com::ClassDesc desc = Describe("Sample", CLSID_Sample);
    return desc;
}

const com::ClassDesc& SharedSampleClass() {
    static const com::ClassDesc desc = Describe("SharedSample", CLSID_SharedSample);
    return desc;
}

CSample::CSample()
    : events_(static_cast<ISample*>(this), static_cast<IConnectionPointContainer*>(this),
              DIID__ISampleEvents) {}

void* CSample::InternalQueryInterface(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ISample)
        return static_cast<ISample*>(this);
    if (riid == IID_IConnectionPointContainer)
        return static_cast<IConnectionPointContainer*>(this);
    return nullptr;
}

HRESULT CSample::GetTypeInfoCount(UINT* count) {
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT CSample::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (count != 1 || !names)
        return DISP_E_UNKNOWNNAME;
    return com::DispIdOfName(SampleClass(), names[0], ids);
}

HRESULT CSample::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*,
                        EXCEPINFO*, UINT* argError) {
    return com::InvokeMethod(SampleClass(), static_cast<ISample*>(this), id, flags, params,
                             argError);
}

HRESULT CSample::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
    if (!point)
        return E_POINTER;
    *point = nullptr;
    if (riid != DIID__ISampleEvents)
        return CONNECT_E_NOCONNECTION;
    *point = &events_;
    events_.AddRef();
    return S_OK;
}

HRESULT CSample::Push(VARIANT address, BSTR name, LONG* handle) {
    if (SysStringLen(name) == 0) {
        *handle = -1;
        return kSampleEmptyName;
    }
    if (com::BstrToUtf8(name) == "slow") {
        std::unique_lock<std::mutex> lock(gateMutex);
        ++gateWaiters;
        gateChanged.notify_all();
        gateChanged.wait(lock, [] { return gateOpen; });
        --gateWaiters;
    }
    *handle = ++nextHandle;
    ++pushes_;
    Fire_Pushed(*handle, address, name);
    return S_OK;
}

HRESULT CSample::Peek(VARIANT* address, SHORT, LONG* pushes) {
    BYTE* data = nullptr;
    HRESULT hr = SafeArrayAccessData(address->parray, reinterpret_cast<void**>(&data));
    if (FAILED(hr))
        return hr;
    for (int i = 0; i < 3; ++i)
        std::swap(data[i], data[5 - i]);
    SafeArrayUnaccessData(address->parray);
    *pushes = pushes_.load();
    return S_OK;
}

HRESULT CSample::Count(LONG* pushes) {
    const bool mayWait = dbus::CallMayWait();
    if (!mayWait && !countOnBus.load())
        return E_PENDING;
    countMayWait = mayWait;
    *pushes = pushes_.load();
    return S_OK;
}

LONG CSample::Fire_Pushed(LONG handle, const VARIANT& address, BSTR name) {
    LONG result = 0;
    size_t slots = events_.SlotCount();
    for (size_t slot = slots; slot-- > 0;) {
        // SinkAt hands out a reference of the caller's own.
        auto sink = com::ComRef<IDispatch>::Adopt(events_.SinkAt(slot));
        if (!sink)
            continue;
        VARIANT args[3];
        for (VARIANT& v : args)
            VariantInit(&v);
        // Arguments go last first: name, address, handle.
        args[0].vt = VT_BSTR;
        args[0].bstrVal = SysAllocStringLen(name, SysStringLen(name));
        VariantCopy(&args[1], &address);
        args[2].vt = VT_I4;
        args[2].lVal = handle;
        DISPPARAMS params{args, nullptr, 3, 0};
        VARIANT out;
        VariantInit(&out);
        HRESULT hr = sink->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &out,
                                  nullptr, nullptr);
        if (hr != S_OK)
            events_.DropSlot(slot, sink.get());
        result = out.lVal;
        VariantClear(&out);
        for (VARIANT& v : args)
            VariantClear(&v);
    }
    return result;
}

namespace sample_gate {

void Close() {
    std::lock_guard<std::mutex> lock(gateMutex);
    gateOpen = false;
}

void Open() {
    std::lock_guard<std::mutex> lock(gateMutex);
    gateOpen = true;
    gateChanged.notify_all();
}

bool WaitForWaiter(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(gateMutex);
    return gateChanged.wait_for(lock, timeout, [] { return gateWaiters > 0; });
}

}  // namespace sample_gate

namespace sample_count {

void AnswerOnBus(bool onBus) {
    countOnBus = onBus;
}

bool LastRunMayWait() {
    return countMayWait.load();
}

}  // namespace sample_count
