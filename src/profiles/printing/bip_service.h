// CBtBipService: the imaging responder, in two flavours that may run side by side: image push
// stores received images in the imaging inbox; print hands every received image to the default
// printer. It registers the imaging server engine on a channel of its own, publishes the SDP
// record and answers the engine's printing questions.
#pragma once

#include "config/service_cfg.h"
#include "profiles/base/bt_service.h"

#include <memory>
#include <vector>

class CBtBipService : public CBtService {
  public:
    CBtBipService(const BYTE* guid, DWORD printMode);
    ~CBtBipService() override;

    BtResult StartService();
    void ReadConfig();
    BOOL CreateSdpRecord(BYTE scn);
    // The user's late answer to a request the engine holds (none is held in this system).
    BOOL EventAuthorization(LONG session, LONG event, LONG answer, const WCHAR* path);
    void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats) override;

    // Called by the engine (BTU task) for the running instance of the flavour.
    static BOOL OnSessionOpen(WORD session, const BYTE* peer, WORD portHandle, BOOL print);
    static BOOL OnSessionClose(WORD session, BOOL print);
    // Whether an image of that name can be printed: its extension is an image type.
    static BOOL CanPrint(const char* objectName);
    // Prints a stored image on the default printer as a job of its content's image type, then
    // removes the stored copy. TRUE when it was handed over, or when no printer is usable.
    static BOOL PrintFile(const char* path, const char* objectName);

    const DWORD m_printMode;
    int m_sessionCount = 0;

  private:
    struct Session {
        WORD handle;
        WORD port;
        BYTE peer[6];
    };
    void SessionOpened(WORD session, const BYTE* peer, WORD portHandle);
    void SessionClosed(WORD session);
    bool HasMultiplePeers() const;
    void RegisterSecurity();
    std::unique_ptr<CBTServiceCfg> FreshConfig() const;

    std::unique_ptr<CBTServiceCfg> m_cfg;
    std::vector<Session> m_sessions;  // at most 255
    DWORD m_serverHandle = 0;
};
