// CBTMApi: the management object, one object shared by every client, whose references are the
// module's locks (they keep the server alive). It answers whether the radio is up, starts and
// stops the stack, has the services' configuration re-read, and raises DeviceStatus and
// ConfigurationReset at every client that advised.
#pragma once

#include "automation/api_instance_list.h"
#include "win32/com/com.h"
#include "win32/com/dispatch_impl.h"

extern const CLSID CLSID_BTMApi;
extern const IID IID_IBTMApi;
extern const IID DIID__IBTMApiEvents;

struct IBTMApi : IDispatch {
    virtual HRESULT RegisterDeviceResetSink(IUnknown* sink) = 0;  // slot 7
    virtual HRESULT IsDeviceUp(LONG* up) = 0;                     // slot 8
    virtual HRESULT InitializeStack() = 0;                        // slot 9
    virtual HRESULT StopStack() = 0;                              // slot 10
    virtual HRESULT ResetConfiguration() = 0;                     // slot 11

  protected:
    ~IBTMApi() = default;
};

inline constexpr DISPID DISPID_DeviceReset = 1;
inline constexpr DISPID DISPID_ConfigurationReset = 2;
inline constexpr DISPID DISPID_DeviceStatus = 3;

const com::ClassDesc& BTMApiClass();

class CBTMApi : public com::ComObjectRoot,
                public ISupportErrorInfo,
                public IConnectionPointContainer,
                public com::DispatchImpl<IBTMApi, &BTMApiClass> {
  public:
    CBTMApi();
    ~CBTMApi() override;
    void FinalRelease();
    void* InternalQueryInterface(REFIID riid);

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
    // Raises DeviceStatus at every management object; S_OK. Nothing in the system calls it.
    virtual HRESULT NotifyDeviceStatus(LONG first, LONG up);

    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

    HRESULT RegisterDeviceResetSink(IUnknown* sink) override;
    HRESULT IsDeviceUp(LONG* up) override;
    HRESULT InitializeStack() override;
    HRESULT StopStack() override;
    HRESULT ResetConfiguration() override;

    LONG Fire_DeviceStatus(LONG first, LONG up);
    LONG Fire_ConfigurationReset();

    // Raise the events at every object of the management list, on the calling thread: the
    // connection manager's radio state callback (0, 1) / (0, 0); the window (0, 0) when the
    // session ends; the serial-port clean-up after a configuration change.
    static void BroadcastDeviceStatus(LONG first, LONG up);
    static void BroadcastConfigurationReset();
    static DWORD ResetThreadProc(void* object);

  private:
    com::ConnectionPoint events_;
    std::mutex streamLock_;
    IStream* deviceResetSink_ = nullptr;
};
