// CBtSerialApp: an outgoing RFCOMM link that ends in a local virtual COM port, where a local
// program opens it; also the base of the LAN access, fax and dial-up clients, whose COM port
// belongs to the suite's null modem, fax modem or modem. The manager builds one when a
// requested discovery completes, starts it, and keeps it in its port table under its COM port.
#pragma once

#include "config/app_cfg.h"
#include "common/requester_callbacks.h"
#include "profiles/base/bt_app.h"
#include "profiles/serial/serial_results.h"

#include <memory>

class CBtSerialApp : public CBtApp {
  public:
    // How a kind of client opens and reports its link.
    struct LinkKind {
        WORD mtu;
        BtResult upResult;
        const char* logName;
        void (*callback)(DWORD code, WORD portHandle);
    };

    CBtSerialApp(void* owner, SerialStateCallback cb, const BYTE* peer, const BYTE* uuid,
                 const char* name);
    // Reports the link's last result to the requester and gives its COM port and RFCOMM port
    // back.
    ~CBtSerialApp() override;

    // Chooses the configuration and the COM port, then opens the RFCOMM client: 0, or
    // 0x8100000E, 0x81000016 (the connection's port is busy), 0x81000007 (no port),
    // 0x81000006 (no such service on the peer), 0x81000005 (no RFCOMM client).
    virtual BtResult Start();
    // Binds the application to a link the driver opened by itself for the auto-connect entry
    // of `comPort`; nothing changes when there is no such entry.
    void AttachAutoConnect(WORD portHandle, BYTE comPort);

    static void ClientMgmtCallback(DWORD code, WORD portHandle);
    // The application on RFCOMM port `handle` (1 to 20), else null. Under the manager's lock.
    static CBtSerialApp* ForPort(WORD handle);
    // The outcome of a link that ended with driver code `code`, after it was up or before.
    static BtResult LinkOutcome(bool wasUp, DWORD code);

    BYTE m_ComPort = 0;
    SerialStateCallback m_pfnStateCallback;
    BtResult m_LastResult = BT_LINK_LOST;

  protected:
    CBtSerialApp(const LinkKind& kind, void* owner, SerialStateCallback cb, const BYTE* peer,
                 const BYTE* uuid, const char* name);

    // The configuration record, owned; its kind is the subclass's.
    CBTSPPAppCfg* Cfg() const { return m_cfg.get(); }
    void SetCfg(std::unique_ptr<CBTSPPAppCfg> cfg);
    std::unique_ptr<CBTSPPAppCfg> TakeCfg();
    // Copies the application record of the connection named m_ServiceName into the record
    // when the connection is to this peer; false when there is none.
    bool CopyConnectionRecord();
    // The start after the configuration is chosen: port, channel, security, RFCOMM client.
    BtResult StartLink();
    // The link callback of every kind: finds the application by handle and handles the change.
    static void OnLink(DWORD code, WORD portHandle);
    // The requester's report (queued until the lock is left).
    virtual void NotifyOwner(BYTE comPort, DWORD status);
    // A link that ends while the destructor waits for it (dial-up): true when handled there.
    virtual bool LinkDownWhileDeleting(DWORD code);
    // Takes the application off its RFCOMM port, which the driver has freed. Under the lock.
    void ForgetPort();
    // Closes the RFCOMM client (outside the manager's lock) and clears the tables' entries.
    void ReleaseLink();
    void ReportLastResult();

    LinkKind m_kind;
    // Set once a link was opened or attached: an application whose start failed reports nothing
    // itself (the manager reports the start's result).
    bool m_linkOpened = false;

  private:
    BYTE ChooseConfiguredPort();
    void WriteAutoConnect();
    std::unique_ptr<CBTSPPAppCfg> m_cfg;
};
