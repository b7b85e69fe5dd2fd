#include "profiles/obex/ftp_app.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/comif_lock.h"
#include "connmgr/rem_dev_info.h"
#include "platform/trace.h"
#include "profiles/obex/obex_app_record.h"
#include "stack/rfcomm/port.h"

namespace {

constexpr BtResult kNoMemory = 0x8100000e;
constexpr BtResult kNoAppRecord = 0x81000012;
constexpr BtResult kNoChannel = 0x8100000f;
// The engine's open arguments: replace a local file of a fetched name; the session's context.
constexpr BYTE kOverwrite = 1;
constexpr DWORD kContext = 1;

}  // namespace

CBtFtpApp::CBtFtpApp(LONG handle, IFTPSink* sink, const BYTE* peer, const BYTE* serviceGuid,
                     const char* serviceName)
    : CBtApp(nullptr, peer, serviceGuid), m_hFtp(static_cast<DWORD>(handle)), m_pSink(sink) {
    if (serviceName != nullptr) {
        std::snprintf(m_ServiceName, sizeof m_ServiceName, "%s", serviceName);
    }
}

CBtFtpApp::~CBtFtpApp() {
    // The engine's session goes with the application, however the manager let it go.
    if (m_hFtp != 0 && (m_hFtp & 0xFFFF) < static_cast<DWORD>(FTP_CLIENT_SESSIONS)) {
        FtpClient_Close(m_hFtp);
        FtpClient_ClearContext(m_hFtp);
    }
    delete static_cast<CBTFTPAppCfg*>(m_pCfg);
    m_pCfg = nullptr;
}

BtResult CBtFtpApp::Open() {
    InstallObexHostHooks();
    auto* cfg = new (std::nothrow) CBTFTPAppCfg();
    if (cfg == nullptr) {
        return kNoMemory;
    }
    m_pCfg = cfg;
    if (ReadObexAppRecord(*this, *cfg) != 0) {
        return kNoAppRecord;
    }
    ResolveServiceName();
    {
        CBtComIfLock lock;
        CBtRemDevInfo* device = CBtRemDevInfo::Find(m_BdAddr);
        // A record that names no service class looks for the one asked for.
        const GUID none{};
        const GUID& service =
            std::memcmp(&cfg->m_guid, &none, sizeof none) != 0 ? cfg->m_guid : m_ServiceGuid;
        m_PeerScn = device != nullptr
                        ? device->FindServiceScn(reinterpret_cast<const BYTE*>(&service), nullptr)
                        : 0;
    }
    if (m_PeerScn == 0) {
        return kNoChannel;
    }
    SetObexClientSecurity(*cfg, m_ServiceName, m_PeerScn, false);
    return FtpClient_ClientOpen(m_BdAddr, m_PeerScn, m_pSink, kOverwrite, kContext, m_hFtp);
}

BtResult CBtFtpApp::PutFile(const WCHAR* localPath) {
    return FtpClient_PutFile(m_hFtp, localPath);
}

BtResult CBtFtpApp::GetFile(const WCHAR* remoteName, const WCHAR* localPath) {
    return FtpClient_GetFile(m_hFtp, remoteName, localPath);
}

BtResult CBtFtpApp::FolderListing() {
    return FtpClient_FolderListing(m_hFtp);
}

BtResult CBtFtpApp::ChangeFolder(const WCHAR* folder) {
    if (folder == nullptr) {
        return FtpClient_Root(m_hFtp);
    }
    if (std::u16string_view(folder) == u"..") {
        return FtpClient_Parent(m_hFtp);
    }
    return FtpClient_ChangeFolder(m_hFtp, folder);
}

BtResult CBtFtpApp::Root() {
    return FtpClient_Root(m_hFtp);
}

BtResult CBtFtpApp::Parent() {
    return FtpClient_Parent(m_hFtp);
}

BtResult CBtFtpApp::DeleteFile(const WCHAR* name) {
    return FtpClient_DeleteFile(m_hFtp, name);
}

BtResult CBtFtpApp::CreateEmpty(const WCHAR* name) {
    return FtpClient_CreateEmpty(m_hFtp, name);
}

BtResult CBtFtpApp::CreateFolder(const WCHAR* folder) {
    return FtpClient_CreateFolder(m_hFtp, folder);
}

BtResult CBtFtpApp::Abort() {
    return FtpClient_Abort(m_hFtp);
}

void CBtFtpApp::GetConnectionStats(const BYTE*, BtConnectionStats* stats) {
    std::memset(stats->words, 0, 4 * sizeof stats->words[0]);
    WORD port = 0;
    if (FtpClient_GetClientRfcommHandle(m_hFtp, &port) == 0 && port != 0) {
        PORT_GetConnectionStats(port, stats);
    }
}
