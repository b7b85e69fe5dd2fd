// CBtSerialService: a serial port service. A peer's RFCOMM link is tied by the driver to a
// local virtual COM port ("<MORVANE_HOME>/dev/COMn"), where a local program reads and writes
// it. One per configured serial port service record; the manager keeps them in its port table.
#pragma once

#include "config/service_cfg.h"
#include "common/requester_callbacks.h"
#include "profiles/base/bt_service.h"

#include <memory>

class CBtSerialService : public CBtService {
  public:
    // Loads the serial port record named `name`.
    CBtSerialService(void* owner, SerialStateCallback cb, const BYTE* uuid, const char* name);
    ~CBtSerialService() override;

    // 0, or 1 when no COM port could be had, 0x81000003 no channel, 0x81000004 no record,
    // 0x81000005 no server port. The caller deletes the service after a failure.
    virtual BtResult Start();
    virtual BOOL CreateSdpRecord();
    // Re-reads the configuration (by name with port 0, else the record bound to `comPort`) and
    // applies what changed.
    void ReadConfig(DWORD comPort = 0);
    BYTE ComPort() const;

    // The server port's link callback (code 0 up, else down).
    static void MgmtCallback(DWORD code, WORD portHandle);
    // The service serving RFCOMM port `handle` (1 to 20), else null. Under the manager's lock.
    static CBtSerialService* ForPort(WORD handle);

    SerialStateCallback m_pfnStateCallback;

  private:
    std::unique_ptr<CBTSPPServiceCfg> m_cfg;
    BYTE m_allocatedPort = 0;  // a port this service took from the pool and still holds
};
