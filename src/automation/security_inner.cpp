#include "automation/security_inner.h"

#include "Windows/Middleware/ftp/ftp_auth.h"
#include "automation/security_callback.h"
#include "connmgr/bt_comif.h"
#include "connmgr/bt_security.h"
#include "common/comif_lock.h"
#include "platform/code_page.h"
#include "win32/codepage.h"
#include "win32/crypt.h"

#include <cstring>
#include <thread>

namespace {
constexpr int kRegisterRounds = 100;
// Every ANSI character takes at most three bytes in UTF-8.
constexpr size_t kUtf8PinBuffer = kPinBytes * 3 + 1;
}  // namespace

BYTE PinReplyBytes(const BYTE pin[kPinBytes], SHORT emptyPinFlag, BYTE out[kPinBytes]) {
    std::memset(out, 0, kPinBytes);
    if (pin[0] == 0 && emptyPinFlag == 1)
        return 1;
    char ansi[kPinBytes + 1] = {};
    std::memcpy(ansi, pin, kPinBytes);
    char utf8[kUtf8PinBuffer] = {};
    ConvertString(ansi, CP_ACP, utf8, CP_UTF8, sizeof utf8);
    const size_t length = strnlen(utf8, kPinBytes);
    std::memcpy(out, utf8, length);
    SecureZeroMemory(ansi, sizeof ansi);
    SecureZeroMemory(utf8, sizeof utf8);
    return static_cast<BYTE>(length);
}

LONG CBTSecurityCallback_int::BondReply() {
    return 0;
}

LONG CBTSecurityCallback_int::AuthorizationReply(const BYTE* addr, DWORD maskLow, DWORD maskHigh,
                                                 LONG accept) {
    g_btSecurity.AnswerAuthorizeRequest(m_object, addr, maskLow, maskHigh, accept ? TRUE : FALSE);
    return 0;
}

LONG CBTSecurityCallback_int::PinReply(const BYTE* addr, const BYTE* pin, BYTE pinLength,
                                       DWORD maskLow, DWORD maskHigh, LONG accept) {
    g_btSecurity.AnswerPinRequest(m_object, addr, pin, pinLength, maskLow, maskHigh,
                                  accept ? TRUE : FALSE);
    return 0;
}

LONG CBTSecurityCallback_int::OppServerAnswer(LONG session, LONG event, LONG answer,
                                              const WCHAR* path) {
    g_btComIf.OPP_ServerEventAuthorization(session, event, answer, path);
    return 0;
}

LONG CBTSecurityCallback_int::FtpServerAnswer(LONG session, LONG event, LONG answer,
                                              const WCHAR* path) {
    g_btComIf.FTP_ServerEventAuthorization(session, event, answer, path);
    return 0;
}

LONG CBTSecurityCallback_int::SyncServerAnswer() {
    return 0;
}

LONG CBTSecurityCallback_int::ObexAuthenticationAnswer(LONG handle, LONG event, LONG mode,
                                                       const WCHAR* userId, const WCHAR* password) {
    FtpObexAuthReply(static_cast<DWORD>(handle), static_cast<DWORD>(event),
                     static_cast<DWORD>(mode), userId, password);
    return 0;
}

LONG CBTSecurityCallback_int::Register(CBTSecurityCallback** replaced) {
    *replaced = nullptr;
    // A few rounds at most: an object on its way out leaves the registration by itself.
    for (int round = 0; round < kRegisterRounds; ++round) {
        if (g_btSecurity.RegisterCallbackObject(m_object) == BT_SUCCESS)
            return 0;
        {
            // Under the manager's lock the registered object cannot finish leaving, so a live
            // reference to it is safe to take.
            CBtComIfLock lock;
            // Only security objects register, so the registered target is one.
            auto* previous = static_cast<CBTSecurityCallback*>(g_btSecurity.RegisteredObject());
            if (previous && previous != m_object && previous->TryAddRefLive()) {
                g_btSecurity.UnregisterCallbackObject(previous);
                if (*replaced)
                    (*replaced)->ReleaseLive();
                *replaced = previous;
                continue;
            }
        }
        std::this_thread::yield();
    }
    return 1;
}

LONG CBTSecurityCallback_int::Unregister() {
    g_btSecurity.UnregisterCallbackObject(m_object);
    return 0;
}
