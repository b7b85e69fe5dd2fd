// An in-process event sink that keeps every event it gets (DISPID and arguments in declaration
// order, copied) and lets a test wait for them; and the advising of an automation object.
#pragma once

#include "automation/byte_arrays.h"
#include "win32/com/com.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace automation_test {

// One argument as a test compares it.
struct Arg {
    VARTYPE vt = VT_EMPTY;
    LONG number = 0;
    std::vector<BYTE> bytes;
    std::u16string text;
    bool operator==(const Arg&) const = default;
};

inline Arg ArgOf(const VARIANT& v) {
    Arg a;
    a.vt = v.vt;
    switch (v.vt) {
        case VT_I4:
            a.number = v.lVal;
            break;
        case VT_I2:
            a.number = v.iVal;
            break;
        case VT_BOOL:
            a.number = v.boolVal ? 1 : 0;
            break;
        case VT_BSTR:
            a.text.assign(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
            break;
        default:
            VariantToBytes(v, &a.bytes);
    }
    return a;
}

inline Arg I4(LONG n) {
    Arg a;
    a.vt = VT_I4;
    a.number = n;
    return a;
}
inline Arg Text(std::u16string t) {
    Arg a;
    a.vt = VT_BSTR;
    a.text = std::move(t);
    return a;
}
inline Arg ByteArray(std::vector<BYTE> b) {
    Arg a;
    a.vt = VT_ARRAY | VT_UI1;
    a.bytes = std::move(b);
    return a;
}

struct Event {
    DISPID id;
    std::vector<Arg> args;
};

class RecordingSink : public com::ComObjectRoot, public IDispatch {
  public:
    void* InternalQueryInterface(REFIID riid) {
        return riid == IID_IUnknown || riid == IID_IDispatch || riid == events
                   ? static_cast<IDispatch*>(this)
                   : nullptr;
    }
    HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        Event e{id, {}};
        for (UINT i = params->cArgs; i-- > 0;)
            e.args.push_back(ArgOf(params->rgvarg[i]));
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
        changed_.notify_all();
        return S_OK;
    }
    // Waits (real time, bounded) until `count` events arrived; all of them.
    std::vector<Event> Wait(size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
        return events_;
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    IID events{};

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

using Sink = com::ComObject<RecordingSink>;

// Advises a new sink on `object`'s events; the sink lives until the test releases it.
inline Sink* Advise(IUnknown* object, const IID& events) {
    Sink* sink = nullptr;
    Sink::Create(&sink);
    sink->events = events;
    IConnectionPointContainer* container = nullptr;
    object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    IConnectionPoint* point = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(events, &point), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<IDispatch*>(sink), &cookie), S_OK);
    point->Release();
    container->Release();
    return sink;
}

// A byte-array VARIANT the test owns.
class ByteArg {
  public:
    ByteArg(const void* data, size_t count) {
        VariantInit(&v_);
        BytesToVariant(data, count, &v_);
    }
    ~ByteArg() { VariantClear(&v_); }
    ByteArg(const ByteArg&) = delete;
    ByteArg& operator=(const ByteArg&) = delete;
    operator VARIANT() const { return v_; }

  private:
    VARIANT v_;
};

// A BSTR the test owns.
class Bstr {
  public:
    explicit Bstr(const std::u16string& text)
        : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return b_; }

  private:
    BSTR b_;
};

}  // namespace automation_test
