// CBTGAPApi: the discovery object. Bonding and unbonding, inquiry, device and service
// discovery, and the queries for the local services, a device's discovered services, the
// active connections, the devices found by inquiry, a service's or an application's state and a
// link's statistics. Its events do not go through its connection point (no event is ever sent
// there): they go to the sinks that clients registered by value in the process-wide GAP sink
// map (gap_sink_map.h), each to its own client.
#pragma once

#include "common/exchange_records.h"
#include "common/bt_result.h"
#include "win32/com/com.h"
#include "win32/com/dispatch_impl.h"

extern const CLSID CLSID_BTGAPApi;
extern const IID IID_IBTGAPApi;
extern const IID DIID__IBTGAPEvents;

struct IBTGAPApi : IDispatch {
    virtual HRESULT GAPBond(VARIANT address, LONG flag, VARIANT pin, LONG maskLow,
                            LONG maskHigh) = 0;                            // slot 7
    virtual HRESULT GAPStopInquiry() = 0;                                  // slot 8
    virtual HRESULT GAPStartDiscovery(VARIANT address, LONG refresh) = 0;  // slot 9
    virtual HRESULT GAPGetAvailableServices(VARIANT address, LONG* count, LONG maximum,
                                            VARIANT* records) = 0;  // slot 10
    virtual HRESULT GAPStartServiceDiscovery(VARIANT address, VARIANT uuid,
                                             LONG refresh) = 0;  // slot 11
    virtual HRESULT RegisterSink(LONG dispatch) = 0;             // slot 12
    virtual HRESULT StartInquiry(LONG argument) = 0;             // slot 13
    virtual HRESULT GAPGetLocalServices(LONG* count, LONG maximum, VARIANT* records) = 0;  // 14
    virtual HRESULT UnregisterSink(LONG dispatch) = 0;                              // slot 15
    virtual HRESULT GAPNotSupported(LONG, LONG, LONG, LONG, LONG, LONG, LONG) = 0;  // slot 16
    virtual HRESULT GAPGetConnectionStats(VARIANT address, VARIANT uuid, BSTR name, LONG local,
                                          VARIANT* statistics) = 0;  // slot 17
    virtual HRESULT GAPGetActiveConnections(LONG* count, LONG maximum,
                                            VARIANT* records) = 0;  // slot 18
    virtual HRESULT GAPGetServiceState(VARIANT* address, VARIANT uuid, BSTR name, LONG* state,
                                       LONG* extra) = 0;  // slot 19
    virtual HRESULT GAPGetApplicationState(VARIANT* address, VARIANT uuid, BSTR name, LONG* state,
                                           LONG* extra) = 0;  // slot 20
    virtual HRESULT GAPGetInquiredDevices(LONG* count, LONG maximum,
                                          VARIANT* records) = 0;  // slot 21

  protected:
    ~IBTGAPApi() = default;
};

inline constexpr DISPID DISPID_DiscoveryEvent = 1;
inline constexpr DISPID DISPID_DeviceFound = 2;
inline constexpr DISPID DISPID_DeviceLost = 3;
inline constexpr DISPID DISPID_DeviceFoundNoFilters = 4;
inline constexpr DISPID DISPID_InquiryComplete = 5;
inline constexpr DISPID DISPID_LocalServiceStateChange = 6;

// The PIN that GAPBond hands the manager, from the client's PIN array (taken as ending at its
// first zero byte, or after 16 bytes) and flag: an empty PIN with flag 1 is one zero byte;
// otherwise the text in UTF-8 cut to 16 bytes, whose length 0 unbonds. Returns the length.
BYTE MakeBondPin(const BYTE* given, size_t size, LONG flag, BYTE out[16]);

// The most records a query returns: a larger maximum is taken as this one.
inline constexpr LONG kMaxQueryRecords = 256;

const com::ClassDesc& BTGAPApiClass();

class CBTGAPApi : public com::ComObjectRoot,
                  public IConnectionPointContainer,
                  public com::DispatchImpl<IBTGAPApi, &BTGAPApiClass> {
  public:
    // Hands the device-found, device-lost and service-state callbacks to the connection manager
    // with this object as their context: the most recently made object is the one it holds. The
    // callbacks never use the context, so its release silences nothing.
    CBTGAPApi();
    void FinalRelease();
    void* InternalQueryInterface(REFIID riid);

    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

    HRESULT GAPBond(VARIANT address, LONG flag, VARIANT pin, LONG maskLow, LONG maskHigh) override;
    HRESULT GAPStopInquiry() override;
    HRESULT GAPStartDiscovery(VARIANT address, LONG refresh) override;
    HRESULT GAPGetAvailableServices(VARIANT address, LONG* count, LONG maximum,
                                    VARIANT* records) override;
    HRESULT GAPStartServiceDiscovery(VARIANT address, VARIANT uuid, LONG refresh) override;
    HRESULT RegisterSink(LONG dispatch) override;
    HRESULT StartInquiry(LONG argument) override;
    HRESULT GAPGetLocalServices(LONG* count, LONG maximum, VARIANT* records) override;
    HRESULT UnregisterSink(LONG dispatch) override;
    HRESULT GAPNotSupported(LONG, LONG, LONG, LONG, LONG, LONG, LONG) override;
    HRESULT GAPGetConnectionStats(VARIANT address, VARIANT uuid, BSTR name, LONG local,
                                  VARIANT* statistics) override;
    HRESULT GAPGetActiveConnections(LONG* count, LONG maximum, VARIANT* records) override;
    HRESULT GAPGetServiceState(VARIANT* address, VARIANT uuid, BSTR name, LONG* state,
                               LONG* extra) override;
    HRESULT GAPGetApplicationState(VARIANT* address, VARIANT uuid, BSTR name, LONG* state,
                                   LONG* extra) override;
    HRESULT GAPGetInquiredDevices(LONG* count, LONG maximum, VARIANT* records) override;

    // The callbacks: each builds its event's arguments and sends it to the GAP sink map.
    static void DiscoveryEventCB(void* context, const BYTE* peer, WORD found, BtResult result);
    static void DeviceFoundCB(void* object, const BYTE* addr, const BYTE* devClass,
                              const char* name, DWORD value);
    static void DeviceFoundNoFiltersCB(void* object, const BYTE* addr, const BYTE* devClass,
                                       const char* name, DWORD value);
    static void DeviceLostCB(void* object, const BYTE* addr);
    static void InquiryCompleteCB(void* object, DWORD status, WORD responses);
    static void LocalServiceStateChangeCB(void* object, const BtServiceRecord* record);

  private:
    // The connection point clients may advise on; nothing is sent through it.
    com::ConnectionPoint events_;
};
