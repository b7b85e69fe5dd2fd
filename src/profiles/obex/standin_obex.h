// STAND-IN for the file transfer and object push client applications (see
// profiles/base/standin.h).
#pragma once

#include "connmgr/requester_callbacks.h"
#include "profiles/base/standin.h"

class CBtOppApp : public StandinApp {
  public:
    CBtOppApp(void* owner, OppResultCallback result, OppProgressCallback progress, const BYTE* peer,
              const BYTE* uuid, const char* name, const WCHAR* folder, DWORD pullOption);
    BtResult Pull(DWORD operationId);
    BtResult PushFile(DWORD operationId, const WCHAR* file);
    BtResult Exchange(DWORD operationId, const WCHAR* file);
    BtResult Abort();
    // Forgets the callbacks of the automation object whose operation has that handle.
    BtResult ReleaseOwner(LONG handle);
};
class CBtFtpApp : public StandinApp {
  public:
    CBtFtpApp(LONG handle, IFTPSink* sink, const BYTE* peer, const BYTE* uuid, const char* name);
    BtResult Open();
    // Each records "<operation> CBtFtpApp <handle>" and returns the result set for
    // "CBtFtpApp::<operation>".
    BtResult PutFile(const WCHAR* localPath);
    BtResult GetFile(const WCHAR* remoteName, const WCHAR* localPath);
    BtResult FolderListing();
    BtResult ChangeFolder(const WCHAR* folder);
    BtResult Root();
    BtResult Parent();
    BtResult DeleteFile(const WCHAR* name);
    BtResult CreateEmpty(const WCHAR* name);
    BtResult CreateFolder(const WCHAR* folder);
    BtResult Abort();
    LONG m_handle;
};
