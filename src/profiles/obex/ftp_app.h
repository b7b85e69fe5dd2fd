// The file transfer client application: one session of the FTP client engine to a peer's file
// transfer service. The manager builds it with the session's handle (sequence number in the high
// half, manager slot 0..4 in the low half) and the requester's IFTPSink, which the engine calls
// directly; the folder and file requests are forwarded to the engine under the manager's lock.
#pragma once

#include "Windows/Middleware/ftp/ftp_client.h"
#include "config/app_cfg.h"
#include "profiles/base/bt_app.h"

class CBtFtpApp : public CBtApp {
  public:
    CBtFtpApp(LONG handle, IFTPSink* sink, const BYTE* peer, const BYTE* serviceGuid,
              const char* serviceName);
    ~CBtFtpApp() override;

    BtResult Open();
    BtResult PutFile(const WCHAR* localPath);
    BtResult GetFile(const WCHAR* remoteName, const WCHAR* localPath);
    BtResult FolderListing();
    // A null name goes to the root, ".." to the parent, any other name into that folder.
    BtResult ChangeFolder(const WCHAR* folder);
    BtResult Root();
    BtResult Parent();
    BtResult DeleteFile(const WCHAR* name);
    BtResult CreateEmpty(const WCHAR* name);
    BtResult CreateFolder(const WCHAR* folder);
    BtResult Abort();
    // The statistics of the session's RFCOMM port (zeros without one).
    void GetConnectionStats(const BYTE* peer, BtConnectionStats* stats);

    DWORD m_hFtp;
    BYTE m_PeerScn = 0;
    IFTPSink* m_pSink;
};
