#include "profiles/obex/obex_app_record.h"

#include "Windows/Middleware/ftp/ftp_auth.h"
#include "connmgr/bt_security.h"
#include "common/comif_lock.h"
#include "connmgr/rem_dev_info.h"
#include "obexapps/obex_app_hooks.h"
#include "stack/btm/btm_requests.h"

#include <array>
#include <string>

namespace {

constexpr WORD kPsmRfcomm = 3;
constexpr WORD kProtocolRfcomm = 3;

// The FTP client's question for a password goes to the client program as the security object's
// OBEX-authentication event; its answer comes back through the same object.
void AskForPassword(DWORD event, const BYTE* peer, const BYTE* peerClass, const char* peerName,
                    BOOL userIdRequired, BOOL readOnly, DWORD clientHandle, const WCHAR* realm,
                    const WCHAR* objectName) {
    g_btSecurity.FireOBEXAuthenticate(static_cast<LONG>(event), peer, peerClass, peerName,
                                      userIdRequired ? 1 : 0, readOnly ? 1 : 0,
                                      static_cast<LONG>(clientHandle), realm, objectName);
}

}  // namespace

void SetObexClientSecurity(const CBTAppCfg& cfg, const char* serviceName, BYTE scn,
                           bool withAuthorization) {
    if (cfg.m_securityId == 0) {
        return;
    }
    WORD flags = 0;
    if (withAuthorization && cfg.m_authorization != 0) {
        flags |= 0x08;
    }
    if (cfg.m_authentication != 0) {
        flags |= 0x10;
    }
    if (cfg.m_encryption != 0) {
        flags |= 0x20;
    }
    BTM_SetSecurityLevel(1, serviceName, cfg.m_securityId, flags, kPsmRfcomm, kProtocolRfcomm, scn);
}

bool LookupPeerRecord(const BYTE* address, char* name, BYTE* deviceClass) {
    CBtComIfLock lock;
    const CBtRemDevInfo* device = CBtRemDevInfo::Find(address);
    if (device == nullptr) {
        return false;
    }
    const size_t length = strnlen(device->m_name, sizeof device->m_name);
    std::snprintf(name, kPeerNameSize, "%.*s", static_cast<int>(length), device->m_name);
    std::memcpy(deviceClass, device->m_class, sizeof device->m_class);
    return true;
}

void InstallObexHostHooks() {
    ObexApps_SetPeerLookup(LookupPeerRecord);
    FtpObexAuth_SetPrompt(AskForPassword);
}
