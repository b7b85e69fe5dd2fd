// An advised client in this process: records every event it is given (DISPID, the VARIANT type
// of each argument, the bytes of array arguments and the values of the others), or fails its
// Invoke when told to.
#pragma once

#include "automation/byte_arrays.h"
#include "win32/com/com.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace automation_test {

struct RecordedEvent {
    DISPID id = 0;
    std::vector<VARTYPE> types;             // declaration order
    std::vector<std::vector<BYTE>> arrays;  // the bytes of each argument (empty for values)
    std::vector<LONG> values;               // each argument's value (0 for arrays)
};

class EventRecorder : public com::ComObjectRoot, public IDispatch {
  public:
    // Any events interface: the recorder stands for a client of every class.
    void* InternalQueryInterface(REFIID) { return static_cast<IDispatch*>(this); }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fail_)
            return E_FAIL;
        RecordedEvent e;
        e.id = id;
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& v = params->rgvarg[i];
            e.types.push_back(v.vt);
            std::vector<BYTE> bytes;
            if (v.vt == (VT_ARRAY | VT_UI1))
                VariantToBytes(v, &bytes);
            e.arrays.push_back(bytes);
            e.values.push_back(v.vt == VT_I2 ? v.iVal : v.vt == VT_I4 ? v.lVal : 0);
        }
        events_.push_back(std::move(e));
        changed_.notify_all();
        return S_OK;
    }

    void Fail() {
        std::lock_guard<std::mutex> lock(mutex_);
        fail_ = true;
    }
    std::vector<RecordedEvent> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    bool WaitFor(size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    bool fail_ = false;
};

using Recorder = com::ComObject<EventRecorder>;

inline Recorder* NewRecorder() {
    Recorder* r = nullptr;
    com::ComObject<EventRecorder>::Create(&r);
    return r;
}

// Advises `sink` on the object's one connection point; the cookie.
inline DWORD AdviseOn(IUnknown* object, const IID& events, IDispatch* sink) {
    IConnectionPointContainer* container = nullptr;
    if (FAILED(object->QueryInterface(IID_IConnectionPointContainer,
                                      reinterpret_cast<void**>(&container))))
        return 0;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    if (SUCCEEDED(container->FindConnectionPoint(events, &point))) {
        point->Advise(sink, &cookie);
        point->Release();
    }
    container->Release();
    return cookie;
}

// A byte-array VARIANT of `bytes` (the caller clears it).
inline VARIANT ByteVariant(std::vector<BYTE> bytes) {
    VARIANT v;
    BytesToVariant(bytes.data(), bytes.size(), &v);
    return v;
}

}  // namespace automation_test
