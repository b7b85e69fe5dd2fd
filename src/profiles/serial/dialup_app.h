// CBtDialupApp: a dial-up networking client; the link ends in the COM port of the suite's
// Bluetooth modem, which the phone-book entry "BluetoothConnection" (a pppd peer file) dials
// through.
#pragma once

#include "profiles/serial/serial_app.h"
#include "win32/types.h"

class CRASCtrl;

class CBtDialupApp : public CBtSerialApp {
  public:
    CBtDialupApp(void* owner, SerialStateCallback cb, const BYTE* peer, const BYTE* uuid,
                 const char* name);
    // With the link up, hangs the modem line up (DTR dropped, then raised) and waits, without
    // the manager's lock, up to 5 s for the peer to end the link before closing it itself.
    ~CBtDialupApp() override;
    // 0, or 0x8100000E (pppd not installed), 0x81000015 (no Bluetooth modem even after asking
    // the installer), 0x81000012 (no dial-up record), and the serial application's results.
    BtResult Start() override;
    void InstallModem();
    // Points the "BluetoothConnection" entry (any letter case) at the Bluetooth modem.
    void SetRasEntryDevice(CRASCtrl& ras, DWORD modemPort);
    static void ClientMgmtCallback(DWORD code, WORD portHandle);

    HANDLE m_hLinkDownEvent = nullptr;

  protected:
    bool LinkDownWhileDeleting(DWORD code) override;
};
