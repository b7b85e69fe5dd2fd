// CBTFTPApi: file transfer. A client opens a session to a peer's
// folder-browsing service, puts, gets, lists, changes folder, deletes, creates
// empty files and folders, aborts and closes, and starts or stops the local
// file transfer server. Up to five sessions run at once in the process, each
// named by the handle the manager made when it accepted the open (sequence in
// the high half, slot 0 to 4 in the low half). The FTP client engine reports
// through one process-wide sink (ftp_sink.h), which raises each report on every
// live object of the class.
#pragma once

#include "automation/live_object_api.h"

extern const CLSID CLSID_BTFTPApi;
extern const IID IID_IBTFTPApi;
extern const IID DIID__IBTFTPApiEvents;

struct IBTFTPApi : IDispatch {
  virtual HRESULT FTP_ClientOpen(VARIANT addr, VARIANT guid, BSTR serviceName,
                                 LONG *handle) = 0; // slot 7
  virtual HRESULT FTP_ClientClose(LONG handle) = 0;
  virtual HRESULT FTP_PutFile(LONG handle, BSTR localPath) = 0;
  virtual HRESULT FTP_GetFile(LONG handle, BSTR remoteName, BSTR localPath) = 0;
  virtual HRESULT FTP_FolderListing(LONG handle) = 0;
  virtual HRESULT FTP_ChangeFolder(LONG handle, BSTR folder) = 0;
  virtual HRESULT FTP_DeleteFile(LONG handle, BSTR name) = 0;
  virtual HRESULT FTP_Abort(LONG handle) = 0;
  virtual HRESULT FTP_Parent(LONG handle) = 0;
  virtual HRESULT FTP_Root(LONG handle) = 0;
  virtual HRESULT FTP_CreateEmpty(LONG handle, BSTR name) = 0;
  virtual HRESULT FTP_CreateFolder(LONG handle, BSTR name) = 0;
  virtual HRESULT FTP_CreateServerConnection(VARIANT guid) = 0;
  virtual HRESULT FTP_RemoveServerConnection() = 0; // slot 20

protected:
  ~IBTFTPApi() = default;
};

inline constexpr DISPID DISPID_FtpOnOpen = 1;
inline constexpr DISPID DISPID_FtpOnClose = 2;
inline constexpr DISPID DISPID_FtpOnPut = 3;
inline constexpr DISPID DISPID_FtpOnGet = 4;
inline constexpr DISPID DISPID_FtpOnDelete = 5;
inline constexpr DISPID DISPID_FtpOnAbort = 6;
inline constexpr DISPID DISPID_FtpOnProgress = 7;
inline constexpr DISPID DISPID_FtpOnFolderListing = 8;
inline constexpr DISPID DISPID_FtpOnChangeFolder = 9;
inline constexpr DISPID DISPID_FtpOnCreate = 10;

const com::ClassDesc &BTFTPApiClass();

class CBTFTPApi : public LiveObjectApi<CBTFTPApi, IBTFTPApi, &BTFTPApiClass> {
public:
  static constexpr bool kSupportsErrorInfo = true;
  CBTFTPApi();
  ~CBTFTPApi() override;

  HRESULT FTP_ClientOpen(VARIANT addr, VARIANT guid, BSTR serviceName,
                         LONG *handle) override;
  HRESULT FTP_ClientClose(LONG handle) override;
  HRESULT FTP_PutFile(LONG handle, BSTR localPath) override;
  HRESULT FTP_GetFile(LONG handle, BSTR remoteName, BSTR localPath) override;
  HRESULT FTP_FolderListing(LONG handle) override;
  HRESULT FTP_ChangeFolder(LONG handle, BSTR folder) override;
  HRESULT FTP_DeleteFile(LONG handle, BSTR name) override;
  HRESULT FTP_Abort(LONG handle) override;
  HRESULT FTP_Parent(LONG handle) override;
  HRESULT FTP_Root(LONG handle) override;
  HRESULT FTP_CreateEmpty(LONG handle, BSTR name) override;
  HRESULT FTP_CreateFolder(LONG handle, BSTR name) override;
  HRESULT FTP_CreateServerConnection(VARIANT guid) override;
  HRESULT FTP_RemoveServerConnection() override;
};
