// A security handler for tests of the connection manager's security router: a real security
// callback object with one in-process sink that hands every event to a function, whose LONG is
// the sink's answer (a negative one refuses a PIN or authorization request at once).
#pragma once

#include "automation/byte_arrays.h"
#include "automation/security_callback.h"
#include "win32/com/com.h"

#include <functional>
#include <string>
#include <vector>

namespace test_security {

// The event's arguments in declaration order (address, class, name first for most).
using Handler = std::function<LONG(DISPID id, const std::vector<VARIANT>& args)>;

inline std::vector<BYTE> BytesOf(const VARIANT& v) {
    std::vector<BYTE> out;
    VariantToBytes(v, &out);
    return out;
}
// A name field (NUL-padded bytes) as text.
inline std::string TextOf(const VARIANT& v) {
    std::vector<BYTE> bytes = BytesOf(v);
    std::string text(bytes.begin(), bytes.end());
    return text.substr(0, text.find('\0'));
}
inline std::string StringOf(const VARIANT& v) {
    return v.vt == VT_BSTR ? com::BstrToUtf8(v.bstrVal) : std::string();
}

class Sink : public com::ComObjectRoot, public IDispatch {
  public:
    void* InternalQueryInterface(REFIID riid) {
        return riid == IID_IUnknown || riid == IID_IDispatch ||
                       riid == DIID__IBTSecurityCallbackEvents
                   ? static_cast<IDispatch*>(this)
                   : nullptr;
    }
    HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        std::vector<VARIANT> args;
        for (UINT i = params->cArgs; i-- > 0;)
            args.push_back(params->rgvarg[i]);
        const LONG answer = handler ? handler(id, args) : 0;
        if (result) {
            result->vt = VT_I4;
            result->lVal = answer;
        }
        return S_OK;
    }
    Handler handler;
};

// Owns the object and its sink; the object is registered with RegisterSecurity.
class TestSecurityHandler {
  public:
    explicit TestSecurityHandler(Handler handler) {
        com::ComObject<CBTSecurityCallback>::Create(&object_);
        com::ComObject<Sink>::Create(&sink_);
        sink_->handler = std::move(handler);
        IConnectionPoint* point = nullptr;
        object_->FindConnectionPoint(DIID__IBTSecurityCallbackEvents, &point);
        point->Advise(static_cast<IDispatch*>(sink_), &cookie_);
        point->Release();
    }
    ~TestSecurityHandler() {
        object_->Release();
        sink_->Release();
    }
    TestSecurityHandler(const TestSecurityHandler&) = delete;
    TestSecurityHandler& operator=(const TestSecurityHandler&) = delete;

    CBTSecurityCallback* get() { return object_; }

  private:
    com::ComObject<CBTSecurityCallback>* object_ = nullptr;
    com::ComObject<Sink>* sink_ = nullptr;
    DWORD cookie_ = 0;
};

}  // namespace test_security
