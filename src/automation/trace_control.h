// CBTTraceControl: sets the trace levels of the stack's layers, the driver's and the server's
// own code in one call.
#pragma once

#include "win32/com/com.h"
#include "win32/com/dispatch_impl.h"

extern const CLSID CLSID_BTTraceControl;
extern const IID IID_IBTTraceControl;

struct IBTTraceControl : IDispatch {
    // slot 7: the driver's protocol-trace flags, then ten level bytes (see trace_control.cpp).
    virtual HRESULT SetTraceLevels(LONG flags, BYTE b1, BYTE b2, BYTE b3, BYTE b4, BYTE b5, BYTE b6,
                                   BYTE b7, BYTE b8, BYTE b9, BYTE b10) = 0;

  protected:
    ~IBTTraceControl() = default;
};

const com::ClassDesc& BTTraceControlClass();

class CBTTraceControl : public com::ComObjectRoot,
                        public ISupportErrorInfo,
                        public com::DispatchImpl<IBTTraceControl, &BTTraceControlClass> {
  public:
    void* InternalQueryInterface(REFIID riid);
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    HRESULT SetTraceLevels(LONG flags, BYTE b1, BYTE b2, BYTE b3, BYTE b4, BYTE b5, BYTE b6,
                           BYTE b7, BYTE b8, BYTE b9, BYTE b10) override;
};
