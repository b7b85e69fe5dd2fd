// CBtLanAccessApp: LAN access over PPP; the link ends in the COM port of the suite's null
// modem, where the PPP daemon picks it up.
#pragma once

#include "profiles/serial/serial_app.h"

class CBtLanAccessApp : public CBtSerialApp {
  public:
    CBtLanAccessApp(void* owner, LapStateCallback cb, const BYTE* peer, const BYTE* uuid,
                    const char* name);
    ~CBtLanAccessApp() override;
    // 0, or 0x81000015 (no null modem even after asking the installer), 0x81000012 (no LAN
    // access record), and the serial application's link results.
    BtResult Start() override;
    static void ClientMgmtCallback(DWORD code, WORD portHandle);

    LapStateCallback m_pfnLapCallback;

  protected:
    void NotifyOwner(BYTE comPort, DWORD status) override;
};
