#include "Windows/Middleware/ftp/ftp_auth.h"

#include <sodium.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Windows/Middleware/ftp/ftp_client_int.h"
#include "config/dev_per_user_cfg.h"
#include "obexapps/bt_file.h"
#include "obexapps/ftp_profile.h"
#include "obexapps/obex_app_hooks.h"
#include "platform/trace.h"
#include "stack/obex/obex_trace.h"
#include "win32/codepage.h"

namespace {

constexpr BYTE kTagNonce = 0;
constexpr BYTE kTagOptions = 1;  // challenge: options; response: user id
constexpr BYTE kTagRealm = 2;
constexpr BYTE kOptionUserId = 0x01;
constexpr BYTE kOptionReadOnly = 0x02;
constexpr size_t kRealmChars = 128;

struct PendingChallenge {
    DWORD handle;  // 0: free
    DWORD event;
    BYTE nonce[kMd5DigestSize];
    BYTE cleared;
    BYTE options;
    FtpAuthAnswerCallback callback;
};

// Challenges arrive on the BTU task and answers on the client program's threads.
std::mutex g_tableLock;
PendingChallenge g_table[FTP_AUTH_PENDING_ENTRIES];
std::atomic<FtpAuthPrompt> g_prompt{nullptr};

UINT RealmCodePage(BYTE charset) {
    static const UINT kPages[] = {0, 1252, 1250, 1254, 1257, 1251, 1256, 1253, 1255, 1254};
    const UINT page = charset < std::size(kPages) ? kPages[charset] : 0;
    return page != 0 && IsValidCodePage(page) ? page : CP_ACP;
}

std::u16string RealmText(const tOBEX_TRIPLET& t) {
    std::u16string realm;
    if (t.len == 0 || t.data == nullptr) {
        return realm;
    }
    const BYTE charset = t.data[0];
    const BYTE* text = t.data + 1;
    const size_t bytes = t.len - 1u;
    if (charset == 0xFF) {
        const size_t n = std::min(bytes, kRealmChars) / 2;
        for (size_t i = 0; i < n; ++i) {
            WCHAR c;
            std::memcpy(&c, text + 2 * i, 2);
            realm.push_back(c);
        }
        return realm;
    }
    WCHAR wide[kRealmChars + 1] = {};
    const int n = MultiByteToWideChar(RealmCodePage(charset), 0,
                                      reinterpret_cast<const char*>(text),
                                      static_cast<int>(bytes), wide, kRealmChars);
    if (n > 0) {
        realm.assign(wide, static_cast<size_t>(n));
    }
    return realm;
}

std::string Narrow(const WCHAR* text) {
    if (text == nullptr || text[0] == 0) {
        return {};
    }
    std::string out(BtWideLength(text) * 4 + 1, '\0');
    const int n = WideCharToMultiByte(AnsiCodePage, 0, text, -1, out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return out;
}

std::u16string Widen(const char* text) {
    std::u16string out(std::strlen(text) + 1, u'\0');
    const int n = MultiByteToWideChar(AnsiCodePage, 0, text, -1, out.data(),
                                      static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return out;
}

// MD5 over nonce, ":" and the password.
void Digest(const BYTE* nonce, const std::string& password, BYTE* out) {
    Md5 md5;
    md5.Update(nonce, kMd5DigestSize);
    md5.Update(":", 1);
    md5.Update(password.data(), password.size());
    md5.Final(out);
}

bool AddTriplet(tOBEX_TRIPLET* list, DWORD* count, BYTE tag, const void* data, size_t length) {
    if (length > 255 || *count >= OBEX_MAX_TRIPLETS) {
        return false;
    }
    BYTE* copy = nullptr;
    if (length != 0) {
        copy = OBEX_GetBuf(static_cast<WORD>(length));
        if (copy == nullptr) {
            return false;
        }
        std::memcpy(copy, data, length);
    }
    list[*count] = tOBEX_TRIPLET{tag, static_cast<BYTE>(length), copy};
    ++*count;
    return true;
}

// The failure of a challenged request that cannot be sent again: the request's own ending.
void FailChallengedRequest(FtpClientSession* s, DWORD event, DWORD result) {
    switch (event) {
        case FTP_AUTH_CONNECT:
            ftp_abandon_open(s, "Reopen Request", result);
            break;
        case FTP_AUTH_PUT:
            OBEX_TRACE(1, "FTP Client:  Error sending file %s", WideToTraceString(s->name));
            ftp_close_file(&s->file, false);
            FtpClient_SetState(s, FTP_CLI_OPENED, "Put Request");
            ftp_notify_put(s, nullptr, result);
            break;
        case FTP_AUTH_GET:
            OBEX_TRACE(1, "FTP Client:  Error sending file %s", WideToTraceString(s->name));
            ftp_close_file(&s->file, true);
            FtpClient_SetState(s, FTP_CLI_OPENED, "Put Request");
            ftp_notify_get(s, nullptr, result);
            break;
        case FTP_AUTH_SETPATH:
        case FTP_AUTH_SETPATH_ROOT:
        case FTP_AUTH_SETPATH_PARENT:
            OBEX_TRACE(1, "FTP Client:  Error sending change folder request");
            FtpClient_SetState(s, FTP_CLI_OPENED, "SetPath Request");
            ftp_notify_change_folder(s, nullptr, result);
            break;
        case FTP_AUTH_LISTING:
            OBEX_TRACE(1, "FTP Client:  Error sending folder listing request");
            FtpClient_SetState(s, FTP_CLI_OPENED, "FList Request");
            ftp_notify_listing(s, nullptr, nullptr, result);
            ftp_free_listing(s);
            break;
        case FTP_AUTH_CREATE_FOLDER:
            OBEX_TRACE(1, "FTP Client:  Error sending create folder (SetPath) request");
            FtpClient_SetState(s, FTP_CLI_OPENED, "Create Folder (SetPath) Request");
            ftp_notify_create(s, nullptr, result);
            break;
        case FTP_AUTH_CREATE_EMPTY:
            OBEX_TRACE(1, "FTP Client:  Error sending create empty (PUT) request");
            FtpClient_SetState(s, FTP_CLI_OPENED, "Create Empty (PUT) Request");
            ftp_notify_create(s, nullptr, result);
            break;
        case FTP_AUTH_DELETE:
            OBEX_TRACE(1, "FTP Client:  Error deleting file %s", WideToTraceString(s->name));
            FtpClient_SetState(s, FTP_CLI_OPENED, "Delete Request");
            ftp_notify_delete(s, nullptr, result);
            break;
        default:
            break;
    }
}

// The state a challenged request leaves its session in, 0 for events that send nothing.
DWORD StateOfEvent(DWORD event) {
    switch (event) {
        case FTP_AUTH_CONNECT:
            return FTP_CLI_OPENING;
        case FTP_AUTH_PUT:
            return FTP_CLI_PUT;
        case FTP_AUTH_GET:
            return FTP_CLI_GET;
        case FTP_AUTH_SETPATH:
        case FTP_AUTH_SETPATH_ROOT:
        case FTP_AUTH_SETPATH_PARENT:
            return FTP_CLI_CHANGE_FOLDER;
        case FTP_AUTH_LISTING:
            return FTP_CLI_FOLDER_LIST;
        case FTP_AUTH_CREATE_FOLDER:
            return FTP_CLI_CREATE_FOLDER;
        case FTP_AUTH_CREATE_EMPTY:
            return FTP_CLI_CREATE_EMPTY;
        case FTP_AUTH_DELETE:
            return FTP_CLI_DELETE;
        default:
            return 0;
    }
}

tOBEX_ERRORS Resend(FtpClientSession* s, DWORD event, tOBEX_HEADERS* record) {
    const tOBEX_HANDLE client = g_ftpClient.clientHandle;
    const tOBEX_HANDLE session = s->obexSession;
    switch (event) {
        case FTP_AUTH_CONNECT:
            return FTP_ReOpenReq(client, session, s->scn, s->peerAddress, record);
        case FTP_AUTH_PUT:
            return FTP_PutReq(client, session, 0, s->name, nullptr, 0, s->file.size, record);
        case FTP_AUTH_GET:
            return FTP_GetReq(client, session, s->name, record);
        case FTP_AUTH_SETPATH:
            return FTP_SetPathReq(client, session, s->name, 0, 0, record);
        case FTP_AUTH_SETPATH_ROOT:
            return FTP_SetPathReq(client, session, nullptr, 0, 0, record);
        case FTP_AUTH_SETPATH_PARENT:
            return FTP_SetPathReq(client, session, nullptr, 1, 0, record);
        case FTP_AUTH_LISTING:
            return FTP_FolderReq(client, session, record);
        case FTP_AUTH_CREATE_FOLDER:
            return FTP_SetPathReq(client, session, s->name, 0, 1, record);
        case FTP_AUTH_CREATE_EMPTY:
            return FTP_PutReq(client, session, 1, s->name, nullptr, 0, 0, record);
        case FTP_AUTH_DELETE:
            return FTP_DeleteReq(client, session, s->name, record);
        default:
            OBEX_FreeHeaders(record);
            return OBEX_ERR_PARAM;
    }
}

}  // namespace

void FtpObexAuth_SetPrompt(FtpAuthPrompt prompt) {
    g_prompt = prompt;
}

bool FtpHasChallenge(const tOBEX_HEADERS* record) {
    if (record == nullptr || (record->flags & OBEX_HDR_AUTH_CHAL) == 0) {
        return false;
    }
    for (DWORD i = 0; i < record->auth_chal_count && i < OBEX_MAX_TRIPLETS; ++i) {
        if (record->auth_chal[i].tag == kTagNonce && record->auth_chal[i].len != 0) {
            return true;
        }
    }
    return false;
}

void ftp_auth_challenge_received(FtpClientSession* s, DWORD event, const WCHAR* objectName,
                                 tOBEX_HEADERS* challenge) {
    OBEX_TRACE(4, "FTP_Client:  Processing Authentication Challenge");
    // The peer's name comes from the manager and the user is asked through the security object:
    // both wait until the engine's lock is let go, with copies of what they need, as the slot
    // and the challenge's record do not outlive this callback.
    std::array<BYTE, 6> peer;
    std::memcpy(peer.data(), s->peerAddress, peer.size());
    const bool named = objectName != nullptr;
    g_ftpClientLock.CallOutAfterUnlock(
        [handle = s->handle, event, retry = s->ownChallengePending, peer, named,
         object = named ? std::u16string(objectName) : std::u16string(),
         copy = obex_copy_headers(challenge)] {
            int result = FTP_AUTH_TABLE_FULL;
            if (copy != nullptr) {
                char name[kPeerNameSize];
                BYTE deviceClass[3];
                if (!ObexApps_LookupPeer(peer.data(), name, deviceClass)) {
                    std::snprintf(name, sizeof name, "UNKNOWN NAME");
                }
                result = FtpObexAuthChallenge(handle, event, retry, peer.data(), deviceClass,
                                              name, named ? object.c_str() : nullptr, copy,
                                              FtpObexAuthRespCallback);
                OBEX_FreeHeaders(copy);
            }
            if (result == FTP_AUTH_TABLE_FULL) {
                FtpObexAuthRespCallback(handle, event, FTP_AUTH_CANCEL, nullptr, nullptr);
            }
        });
}

int FtpObexAuthChallenge(DWORD handle, DWORD event, BOOL retry, const BYTE* peer,
                         const BYTE* peerClass, const char* peerName, const WCHAR* objectName,
                         const tOBEX_HEADERS* challenge, FtpAuthAnswerCallback callback) {
    BYTE options = 0;
    std::u16string realm;
    bool has_realm = false;
    {
        std::lock_guard<std::mutex> lock(g_tableLock);
        PendingChallenge* entry = nullptr;
        for (PendingChallenge& e : g_table) {
            if (e.handle == handle || e.handle == 0) {
                entry = &e;
                break;
            }
        }
        if (entry == nullptr) {
            return FTP_AUTH_TABLE_FULL;
        }
        *entry = PendingChallenge{};
        entry->handle = handle;
        for (DWORD i = 0; challenge != nullptr && i < challenge->auth_chal_count &&
                          i < OBEX_MAX_TRIPLETS;
             ++i) {
            const tOBEX_TRIPLET& t = challenge->auth_chal[i];
            if (t.data == nullptr || t.len == 0) {
                continue;
            }
            if (t.tag == kTagNonce) {
                // A short nonce is used as far as it goes; the rest stays zero.
                std::memcpy(entry->nonce, t.data, std::min<size_t>(t.len, kMd5DigestSize));
            } else if (t.tag == kTagOptions) {
                entry->options = t.data[0];
            } else if (t.tag == kTagRealm) {
                realm = RealmText(t);
                has_realm = true;
            }
        }
        options = entry->options;
        entry->event = event;
        entry->callback = callback;
    }

    char address[32];
    std::snprintf(address, sizeof address, "%02x:%02x:%02x:%02x:%02x:%02x", peer[0], peer[1],
                  peer[2], peer[3], peer[4], peer[5]);
    CBTDevPerUserCfg record(address);
    if (retry) {
        // The stored credentials were refused: they go before the user is asked.
        record.ClearObexCredentials();
        record.Write();
    } else {
        record.Read();
    }
    const bool user_id_required = (options & kOptionUserId) != 0;
    if (record.m_obexPassword[0] == 0 || (user_id_required && record.m_obexUserId[0] == 0)) {
        FtpAuthPrompt prompt = g_prompt;
        if (prompt == nullptr) {
            FtpObexAuthReply(handle, event, FTP_AUTH_CANCEL, nullptr, nullptr);  // nobody to ask
        } else {
            prompt(event, peer, peerClass, peerName, user_id_required ? TRUE : FALSE,
                   (options & kOptionReadOnly) != 0 ? TRUE : FALSE, handle,
                   has_realm ? realm.c_str() : nullptr, objectName);
        }
        sodium_memzero(record.m_obexPassword, sizeof record.m_obexPassword);
        return FTP_AUTH_ASKING_USER;
    }
    std::u16string user = Widen(record.m_obexUserId);
    std::u16string password = Widen(record.m_obexPassword);
    sodium_memzero(record.m_obexPassword, sizeof record.m_obexPassword);
    FtpObexAuthReply(handle, event, user_id_required ? FTP_AUTH_USER_AND_PASSWORD : FTP_AUTH_PASSWORD,
                     user.c_str(), password.c_str());
    sodium_memzero(password.data(), password.size() * sizeof(char16_t));
    return FTP_AUTH_ANSWERED;
}

void FtpObexAuthReply(DWORD handle, DWORD event, DWORD mode, const WCHAR* userId,
                      const WCHAR* password) {
    PendingChallenge entry{};
    {
        std::lock_guard<std::mutex> lock(g_tableLock);
        for (PendingChallenge& e : g_table) {
            if (e.handle == handle && handle != 0) {
                entry = e;
                e = PendingChallenge{};
                break;
            }
        }
    }
    if (entry.handle == 0 || entry.callback == nullptr) {
        return;  // no challenge waits for this answer
    }
    if (mode == FTP_AUTH_CANCEL) {
        entry.callback(handle, event, FTP_AUTH_CANCEL, nullptr, nullptr);
        return;
    }
    std::string secret = Narrow(password);
    tOBEX_HEADERS* record = OBEX_AllocHeaders();
    BYTE digest[kMd5DigestSize];
    Digest(entry.nonce, secret, digest);
    bool ok = record != nullptr &&
              AddTriplet(record->auth_resp, &record->auth_resp_count, kTagNonce, digest,
                         sizeof digest);
    const std::string user = Narrow(userId);
    if (ok && mode == FTP_AUTH_USER_AND_PASSWORD && !user.empty()) {
        ok = AddTriplet(record->auth_resp, &record->auth_resp_count, kTagOptions, user.data(),
                        user.size());
    }
    BYTE expected[kMd5DigestSize];
    const bool own = (event & FTP_AUTH_OWN_CHALLENGE) != 0;
    if (ok && own) {
        BYTE nonce[kMd5DigestSize];
        randombytes_buf(nonce, sizeof nonce);
        ok = AddTriplet(record->auth_chal, &record->auth_chal_count, kTagNonce, nonce,
                        sizeof nonce);
        Digest(nonce, secret, expected);
        record->flags |= OBEX_HDR_AUTH_CHAL;
    }
    sodium_memzero(secret.data(), secret.size());
    if (!ok) {
        OBEX_FreeHeaders(record);
        entry.callback(handle, event, FTP_AUTH_CANCEL, nullptr, nullptr);
        return;
    }
    record->flags |= OBEX_HDR_AUTH_RESP;
    entry.callback(handle, event, mode, record, own ? expected : nullptr);
}

void FtpObexAuthRespCallback(DWORD handle, DWORD event, DWORD mode, tOBEX_HEADERS* record,
                             const BYTE* expectedDigest) {
    std::lock_guard<CallOutLock> lock(g_ftpClientLock);
    OBEX_TRACE(4, "FTP_Client:  FtpObexAuthRespCallback called with handle 0x%08X)", handle);
    FtpClientSession* s = ftp_client_session(handle);
    if (s == nullptr || event == FTP_AUTH_DROPPED_A || event == FTP_AUTH_DROPPED_B) {
        OBEX_FreeHeaders(record);
        return;
    }
    const DWORD state = StateOfEvent(event);
    if (state == 0) {
        OBEX_TRACE(1, "FTP Client:  Received unexpected OBEX Authentication callback for event 0x%08X",
                   event);
        OBEX_FreeHeaders(record);
        return;
    }
    s->ownChallengePending = expectedDigest != nullptr ? 1 : 0;
    if (expectedDigest != nullptr) {
        std::memcpy(s->expectedDigest, expectedDigest, kMd5DigestSize);
    }
    if (s->state != state) {
        OBEX_FreeHeaders(record);
        return;
    }
    if (mode == FTP_AUTH_CANCEL || record == nullptr) {
        OBEX_FreeHeaders(record);
        FailChallengedRequest(s, event, FTP_RESULT_OPEN_FAILED);
        return;
    }
    if (Resend(s, event, record) != OBEX_SUCCESS) {
        FailChallengedRequest(s, event, FTP_RESULT_SEND_FAILED);
    }
}

bool FtpObexAuthCheckResponse(const tOBEX_HEADERS* record, const BYTE* expectedDigest) {
    if (record == nullptr || expectedDigest == nullptr ||
        (record->flags & OBEX_HDR_AUTH_RESP) == 0) {
        return false;
    }
    for (DWORD i = 0; i < record->auth_resp_count && i < OBEX_MAX_TRIPLETS; ++i) {
        const tOBEX_TRIPLET& t = record->auth_resp[i];
        if (t.tag == kTagNonce && t.len == kMd5DigestSize && t.data != nullptr &&
            sodium_memcmp(t.data, expectedDigest, kMd5DigestSize) == 0) {
            return true;
        }
    }
    return false;
}
