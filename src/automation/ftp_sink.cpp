#include "automation/ftp_sink.h"

#include "automation/automation_trace.h"
#include "automation/ftp_api.h"
#include "connmgr/bt_comif.h"

#include <utility>
#include <vector>

namespace {

const WCHAR* OrEmpty(const WCHAR* text) {
    return text ? text : u"";
}

template <class Build>
void Raise(DISPID id, Build&& build) {
    CBTFTPApi::Broadcast(id, std::forward<Build>(build));
}

// A session that failed to open or has closed gives up its client application; the server's
// own session (context 0) stops the server.
void EndSession(DWORD handle, DWORD context) {
    if (context != 0)
        g_btComIf.FTP_DeleteClient(static_cast<LONG>(handle));
    else
        g_btComIf.FTP_RemoveServerConnection();
}

class FileTransferSink final : public IFTPSink {
  public:
    void OnOpen(DWORD handle, DWORD context, DWORD result) override {
        AUTOMATION_TRACE(4, "BTFTPApi::OnOpen(handle %d)", static_cast<int>(handle));
        Raise(DISPID_FtpOnOpen, [&](EventArgs& a) { a.I4(Long(handle)).I4(Long(result)); });
        if (result != 0)
            EndSession(handle, context);
    }
    void OnClose(DWORD handle, const WCHAR*, DWORD context, DWORD result) override {
        AUTOMATION_TRACE(4, "BTFTPApi::OnClose(handle %d, error %X)", static_cast<int>(handle),
                         static_cast<unsigned>(result));
        EndSession(handle, context);
        Raise(DISPID_FtpOnClose, [&](EventArgs& a) { a.I4(Long(handle)).I4(Long(result)); });
    }
    void OnPut(DWORD handle, const WCHAR* name, const WCHAR*, DWORD, DWORD result) override {
        AUTOMATION_TRACE(4, "BTFTPApi::OnPut(handle %d, error %d)", static_cast<int>(handle),
                         static_cast<int>(result));
        NamedResult(DISPID_FtpOnPut, handle, name, result);
    }
    void OnGet(DWORD handle, const WCHAR* name, const WCHAR*, DWORD, DWORD result) override {
        AUTOMATION_TRACE(4, "BTFTPApi::OnGet(handle %d, error %d)", static_cast<int>(handle),
                         static_cast<int>(result));
        NamedResult(DISPID_FtpOnGet, handle, name, result);
    }
    void OnFolderListing(DWORD handle, const WCHAR* listing, const WCHAR*, DWORD,
                         DWORD result) override {
        AUTOMATION_TRACE(4, "BTFTPApi::OnFolderListing(handle %d, error %d)",
                         static_cast<int>(handle), static_cast<int>(result));
        size_t chars = 0;
        if (listing && result == 0)
            while (listing[chars])
                ++chars;
        Raise(DISPID_FtpOnFolderListing, [&](EventArgs& a) {
            // The UTF-16 units low byte first, without the final NUL.
            std::vector<BYTE> bytes(chars * 2);
            for (size_t i = 0; i < chars; ++i) {
                bytes[2 * i] = static_cast<BYTE>(listing[i] & 0xFF);
                bytes[2 * i + 1] = static_cast<BYTE>(listing[i] >> 8);
            }
            a.I4(Long(handle)).Bytes(bytes.data(), bytes.size()).I4(Long(chars)).I4(Long(result));
        });
    }
    void OnChangeFolder(DWORD handle, DWORD folderKind, const WCHAR* name, const WCHAR*, DWORD,
                        DWORD result) override {
        AUTOMATION_TRACE(4, "BTFTPApi::OnChangeFolder(handle %d, error %d)",
                         static_cast<int>(handle), static_cast<int>(result));
        Raise(DISPID_FtpOnChangeFolder, [&](EventArgs& a) {
            a.I4(Long(handle)).I4(Long(folderKind)).Bstr(OrEmpty(name)).I4(Long(result));
        });
    }
    void OnProgress(DWORD handle, DWORD direction, const WCHAR* name, DWORD done, DWORD total,
                    DWORD, DWORD status) override {
        Raise(DISPID_FtpOnProgress, [&](EventArgs& a) {
            a.I4(Long(handle))
                .I2(static_cast<SHORT>(direction))
                .Bstr(OrEmpty(name))
                .I4(Long(done))
                .I4(Long(total))
                .I4(Long(status));
        });
    }
    void OnDelete(DWORD handle, const WCHAR* name, const WCHAR*, DWORD, DWORD result) override {
        AUTOMATION_TRACE(4, "BTFTPApi::OnDelete(handle %d, error %d)", static_cast<int>(handle),
                         static_cast<int>(result));
        NamedResult(DISPID_FtpOnDelete, handle, name, result);
    }
    void OnAbort(DWORD handle, const WCHAR*, DWORD, DWORD result) override {
        AUTOMATION_TRACE(4, "BTFTPApi::OnAbort(handle %d, error %d)", static_cast<int>(handle),
                         static_cast<int>(result));
        Raise(DISPID_FtpOnAbort, [&](EventArgs& a) { a.I4(Long(handle)).I4(Long(result)); });
    }
    void OnCreate(DWORD handle, const WCHAR* name, const WCHAR*, DWORD, DWORD result) override {
        AUTOMATION_TRACE(4, "BTFTPApi::OnCreate(handle %d, error %d)", static_cast<int>(handle),
                         static_cast<int>(result));
        NamedResult(DISPID_FtpOnCreate, handle, name, result);
    }

  private:
    static LONG Long(DWORD value) { return static_cast<LONG>(value); }
    static void NamedResult(DISPID id, DWORD handle, const WCHAR* name, DWORD result) {
        Raise(id, [&](EventArgs& a) { a.I4(Long(handle)).Bstr(OrEmpty(name)).I4(Long(result)); });
    }
};

}  // namespace

IFTPSink* FtpEventSink() {
    static auto* sink = new FileTransferSink;  // lives as long as the engine may call it
    return sink;
}
