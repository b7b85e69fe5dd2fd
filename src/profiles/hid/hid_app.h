// CBtHidApp: the HID host. The driver runs the HID protocol itself; the host decides when a
// device connects, publishes its HID description for the device installation, has the device
// node installed, keeps one application per connected device (seven at most, in the connection
// manager's HID table), reports link changes to the requester, and keeps the radio's own HID
// device list up to date on radios that have one.
#pragma once

#include "common/requester_callbacks.h"
#include "profiles/base/bt_app.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CBtHidApp : public CBtApp {
  public:
    // The creator stores the application in the manager's table entry `slot`.
    CBtHidApp(void* requester, HidStateCallback cb, const BYTE* peer, int slot);
    // Clears the table entry of its slot.
    ~CBtHidApp() override;

    // The device's services were discovered just before. Publishes its description, has it
    // installed when it is not, and waits (up to 10 + 5 seconds) until the driver reports the
    // link connected. On the two time-outs the application has deleted itself.
    BtResult Start();
    // Start of the application in the table entry `slot`, as long as it is the one `serial`
    // names; called without the manager's lock, since the connect polls wait for seconds. On
    // failure the application has left the table. Once its link came up the start has succeeded,
    // even when the application is gone by the time the start looks (removed right after).
    static BtResult StartInSlot(DWORD slot, uint64_t serial);

    // Radio up and down.
    static void DeviceUp();
    static void DeviceDown();
    // The session was locked (unregister) or unlocked (register again).
    static void RegisterCoexistenceCallback();
    static void UnregisterCoexistenceCallback();

    // 2 when one of the applications has the peer, else 1.
    static DWORD GetConnectionState(const BYTE* peer);
    static void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats);
    // Ends the device's link and removes it (FF:FF:FF:FF:FF:FF: every device).
    static void RemoveDevice(const BYTE* peer, DWORD value);

    // Driver callbacks, on the stack's event thread.
    static void ConnectionCallback(const BYTE* peer, WORD cid1, WORD cid2, BYTE status);
    static void CoexistenceCallback(BYTE unused);

    DWORD m_Slot;
    WORD m_Cid1 = 0;
    WORD m_Cid2 = 0;
    HidStateCallback m_pfnState;

    // Tells this application from any later one at the same address.
    uint64_t Serial() const { return m_serial; }

    // Set when the application's link came up. Shared with a start that waits for the link, since
    // the application may be deleted before the start looks again.
    std::shared_ptr<std::atomic<bool>> m_linkCameUp = std::make_shared<std::atomic<bool>>(false);

  private:
    void ReportState(DWORD up);
    uint64_t m_serial;
};
