// A small automation class for the COM layer's tests: two methods and one event, described by
// one table like every automation class of the server.
//   Push(address[6], name, out handle): numbers the push and raises Pushed on this object's
//     sinks; an empty name fails with 0x81000002 and handle -1; the name "slow" first waits
//     until SampleGate opens.
//   Peek(in/out address[6], flags, out pushes): free-lane; reverses the address, gives this
//     object's push count.
//   Count(out pushes): tried on the bus thread (com::Lane::TryOnBus); it answers there only
//     while sample_count::AnswerOnBus is set, else E_PENDING and it runs on a worker.
//   Pushed(handle I4, address[6], name BSTR), DISPID 1.
#pragma once

#include "win32/com/com.h"

#include <chrono>

extern const CLSID CLSID_Sample;
extern const CLSID CLSID_SharedSample;
extern const IID IID_ISample;
extern const IID DIID__ISampleEvents;

inline constexpr HRESULT kSampleEmptyName = static_cast<HRESULT>(0x81000002u);

struct ISample : IDispatch {
    virtual HRESULT Push(VARIANT address, BSTR name, LONG* handle) = 0;
    virtual HRESULT Peek(VARIANT* address, SHORT flags, LONG* pushes) = 0;
    virtual HRESULT Count(LONG* pushes) = 0;

  protected:
    ~ISample() = default;
};

// "Sample": any number of objects. "SharedSample": the same interface, one shared object.
const com::ClassDesc& SampleClass();
const com::ClassDesc& SharedSampleClass();

class CSample : public com::ComObjectRoot, public ISample, public IConnectionPointContainer {
  public:
    CSample();
    void* InternalQueryInterface(REFIID riid);

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

    HRESULT Push(VARIANT address, BSTR name, LONG* handle) override;
    HRESULT Peek(VARIANT* address, SHORT flags, LONG* pushes) override;
    HRESULT Count(LONG* pushes) override;

    // Sends Pushed to every advised sink, last slot first; a sink whose Invoke fails is dropped.
    LONG Fire_Pushed(LONG handle, const VARIANT& address, BSTR name);
    com::ConnectionPoint& Events() { return events_; }

  private:
    com::ConnectionPoint events_;
    std::atomic<LONG> pushes_{0};
};

// The gate that "slow" pushes wait at (open unless a test closes it).
namespace sample_gate {
void Close();
void Open();
// Waits until a slow push is waiting at the closed gate.
bool WaitForWaiter(std::chrono::milliseconds timeout);
}  // namespace sample_gate

// Whether Count answers on the bus thread, and whether the last Count ran where it could wait.
namespace sample_count {
void AnswerOnBus(bool onBus);
bool LastRunMayWait();
}  // namespace sample_count
