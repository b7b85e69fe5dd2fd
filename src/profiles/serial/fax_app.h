// CBtFaxApp: a fax client; the link ends in the COM port of the suite's fax modem, which fax
// software sends through (see the fax port store).
#pragma once

#include "profiles/serial/serial_app.h"

class CBtFaxApp : public CBtSerialApp {
  public:
    CBtFaxApp(void* owner, SerialStateCallback cb, const BYTE* peer, const BYTE* uuid,
              const char* name);
    ~CBtFaxApp() override;
    // 0, or 0x81000015 (no fax modem even after asking the installer), 0x81000012 (no fax
    // record), and the serial application's link results.
    BtResult Start() override;
    // Makes fax software send through the Bluetooth fax modem only; FALSE when the fax port
    // store cannot be used. Its failure does not stop a start.
    static BOOL ConfigureFaxManager();
    static void FaxClientMgmtCallback(DWORD code, WORD portHandle);
};
