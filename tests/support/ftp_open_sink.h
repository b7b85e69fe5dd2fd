// A file transfer engine sink for tests that only open: it leaves every report but the
// open-completed one to the test and ignores the rest, which an open that fails never sends.
#pragma once

#include "Windows/Middleware/ftp/ftp_client.h"

struct FtpOpenSink : IFTPSink {
    void OnClose(DWORD, const WCHAR*, DWORD, DWORD) override {}
    void OnPut(DWORD, const WCHAR*, const WCHAR*, DWORD, DWORD) override {}
    void OnGet(DWORD, const WCHAR*, const WCHAR*, DWORD, DWORD) override {}
    void OnFolderListing(DWORD, const WCHAR*, const WCHAR*, DWORD, DWORD) override {}
    void OnChangeFolder(DWORD, DWORD, const WCHAR*, const WCHAR*, DWORD, DWORD) override {}
    void OnProgress(DWORD, DWORD, const WCHAR*, DWORD, DWORD, DWORD, DWORD) override {}
    void OnDelete(DWORD, const WCHAR*, const WCHAR*, DWORD, DWORD) override {}
    void OnAbort(DWORD, const WCHAR*, DWORD, DWORD) override {}
    void OnCreate(DWORD, const WCHAR*, const WCHAR*, DWORD, DWORD) override {}

  protected:
    ~FtpOpenSink() = default;
};
