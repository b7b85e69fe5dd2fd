// The IrMC synchronisation service: publishes the sync service (0x1104) and the sync command
// service (0x1107), and runs the responding side of the synchronisation engine, through which
// a peer synchronises with this host's PIM or asks it to start a synchronisation.
#pragma once

#include "config/service_cfg.h"
#include "profiles/base/bt_service.h"

class CBtSyncService : public CBtService {
  public:
    explicit CBtSyncService(const BYTE* guid);
    ~CBtSyncService() override;

    BtResult StartService();
    // Re-reads the configuration; a change re-registers the security requirement and, when the
    // offered stores changed, tells the engine and publishes the records again.
    void ReadConfig();
    // The user's answer to an owner's-card question.
    void EventAuthorization(LONG unused, BYTE request, BYTE answer, const WCHAR* path);
    // SyncDataTypes bits of the stores offered; 0 when none.
    BYTE DataTypeMask() const;

    // The engine's callbacks (BTU task); they reach the running service through the manager.
    static BOOL SessionOpenCallback(const BYTE* peer, WORD portHandle);
    static void SessionCloseCallback(DWORD value);
    static void SyncCommandCallback(BYTE dataTypes);
    static DWORD OwnerCardCallback(BYTE request, DWORD unused);

    // IrMC store numbers offered: 1 phonebook, 3 calendar, 5 notes, 6 messages.
    BYTE m_SupportedDataStores[4] = {};
    BYTE m_SupportedDataStoreCount = 0;
    BYTE m_ServerScn = 0;
    DWORD m_hSyncCommandRecord = 0;

  private:
    bool m_configRead = false;  // the first reading always takes the record
    CBTSYNCServiceCfg& Cfg() const { return *static_cast<CBTSYNCServiceCfg*>(m_pCfg); }
    BOOL CreateSdpRecord(BYTE scn);
    void DeleteSdpRecords();
    void RegisterSecurity() const;
    void RebuildDataStores();
    // Whether the peer may synchronise: trusted for this service by the user, or let through
    // by the stack's authorization (the user approved the link).
    bool MayServe(const BYTE* peer) const;
    void SyncOwnerCallback(BYTE request);
    void LookUpPeer(const BYTE* peer, int tries);
};
