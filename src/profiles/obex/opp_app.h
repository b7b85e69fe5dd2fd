// The object push client application: pushes an object to a peer, pulls the peer's business card
// or exchanges business cards through the object push client engine, and reports the outcome and
// progress to the requester. The manager builds it after discovering the peer, keeps it as its
// one object push client and starts it; from then on the engine's reports (BTU task) drive it,
// and it takes itself out of the manager once the connection has closed. The manager's slot
// shares its ownership with the engine's reports being made, which hold it only while one runs
// (the engine keeps a weak reference): the last of them deletes it, after the manager's lock.
#pragma once

#include <memory>

#include "config/app_cfg.h"
#include "common/requester_callbacks.h"
#include "obexapps/opp_client.h"
#include "obexapps/opp_file.h"
#include "profiles/base/bt_app.h"

// Transactions of the result reports.
inline constexpr DWORD kOppAppPush = 1;
inline constexpr DWORD kOppAppPull = 2;
inline constexpr DWORD kOppAppExchangePush = 3;
inline constexpr DWORD kOppAppExchangePull = 4;
inline constexpr DWORD kOppAppAborted = 5;

class CBtOppApp : public CBtApp,
                  public IOPPSink,
                  public std::enable_shared_from_this<CBtOppApp> {
  public:
    // folder: where pulled objects go (the temporary folder when null or empty); saveMode is
    // handed to the engine for a pull.
    CBtOppApp(void* requester, OppResultCallback result, OppProgressCallback progress,
              const BYTE* peer, const BYTE* serviceGuid, const char* serviceName,
              const WCHAR* folder, DWORD saveMode);
    ~CBtOppApp() override;

    // Each opens the engine's client (the operation runs once it is open); *handle receives the
    // client's handle, 0 when the call failed before opening.
    BtResult Pull(DWORD* handle);
    BtResult PushFile(DWORD* handle, const WCHAR* path);
    BtResult Exchange(DWORD* handle, const WCHAR* path);
    // Called without the manager's lock: the client's handle is read under it, the engine is
    // asked after.
    BtResult Abort();
    // The requesting object is going away: its callbacks are forgotten.
    BtResult ReleaseOwner(LONG handle);

    DWORD OnOpen(DWORD handle, DWORD result, WORD portHandle) override;
    DWORD OnClose(DWORD handle, const WCHAR* description, DWORD result) override;
    DWORD OnPushDone(DWORD handle, const WCHAR* name, const WCHAR* description,
                     DWORD result) override;
    DWORD OnPullDone(DWORD handle, const WCHAR* name, const WCHAR* description,
                     DWORD result) override;
    DWORD OnAbort(DWORD handle, const WCHAR* description, DWORD zero) override;
    DWORD OnProgress(DWORD handle, DWORD direction, DWORD objectType, const WCHAR* name,
                     DWORD done, DWORD total, DWORD zero) override;

    DWORD m_bOpened = 0;
    DWORD m_Operation = 0;   // the transaction of the running step
    DWORD m_ObjectType = 0;  // object kind of a push, card kind of a pull
    BYTE m_PeerFormats = 0;  // bit n-1 for each format n the peer's record lists
    WCHAR m_ObjectPath[kOppPathChars] = {};
    WCHAR m_Folder[kOppPathChars] = {};
    DWORD m_hClient = 0;
    BYTE m_PeerScn = 0;
    void* m_pRequester;
    BtResult m_StepResult = 0;
    DWORD m_SaveMode;
    OppResultCallback m_pfnResult;
    OppProgressCallback m_pfnProgress;

  private:
    BtResult Push(DWORD* handle, const WCHAR* path, DWORD operation);
    BtResult OpenClient(DWORD* handle);
    // Queues the result for the requester (after the manager's lock).
    void Report(DWORD transaction, BtResult result, const WCHAR* name) const;
    // Takes the application out of the manager and deletes it once the lock is left.
    void Finish();
    // Closes the connection after a step; a refused close ends the application at once.
    void CloseAfterStep(BtResult result);
    // Reports the end, lets the engine's client go and takes the application out of the manager.
    void EndWithoutClose(DWORD transaction, BtResult result);
    void ReleaseClient();
    CBTOPPAppCfg* Cfg() const { return static_cast<CBTOPPAppCfg*>(m_pCfg); }
};
