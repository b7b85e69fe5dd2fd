// OBEX authentication of the FTP client: a request the peer refuses with a challenge is
// answered with the digest of the peer's nonce and the password (stored for the peer, or asked
// of the user) and sent again with a challenge of the client's own, whose answer the peer must
// return on CONNECT. Digests are MD5; the client's nonces come from a CSPRNG.
#pragma once

#include "obexapps/obex_md5.h"
#include "stack/obex/obex_headers.h"
#include "win32/types.h"

struct FtpClientSession;

// The request that was challenged and is sent again; 0x10000 asks for the client's own
// challenge.
enum FtpAuthEvent : DWORD {
    FTP_AUTH_CONNECT = 0x110001,
    FTP_AUTH_PUT = 0x110002,
    FTP_AUTH_GET = 0x110004,
    FTP_AUTH_DROPPED_A = 0x110008,
    FTP_AUTH_DROPPED_B = 0x110010,
    FTP_AUTH_SETPATH = 0x110011,
    FTP_AUTH_SETPATH_ROOT = 0x110012,
    FTP_AUTH_SETPATH_PARENT = 0x110014,
    FTP_AUTH_LISTING = 0x110018,
    FTP_AUTH_CREATE_FOLDER = 0x110020,
    FTP_AUTH_CREATE_EMPTY = 0x110021,
    FTP_AUTH_DELETE = 0x110022,
};
inline constexpr DWORD FTP_AUTH_OWN_CHALLENGE = 0x10000;

// Answer modes.
inline constexpr DWORD FTP_AUTH_PASSWORD = 0;
inline constexpr DWORD FTP_AUTH_USER_AND_PASSWORD = 1;
inline constexpr DWORD FTP_AUTH_CANCEL = 2;

// Results of FtpObexAuthChallenge.
inline constexpr int FTP_AUTH_TABLE_FULL = 2;
inline constexpr int FTP_AUTH_ASKING_USER = 3;
inline constexpr int FTP_AUTH_ANSWERED = 4;

inline constexpr int FTP_AUTH_PENDING_ENTRIES = 25;

// The question to the user (the security handler raises it as an event); the answer comes back
// through FtpObexAuthReply.
using FtpAuthPrompt = void (*)(DWORD event, const BYTE* peer, const BYTE* peerClass,
                               const char* peerName, BOOL userIdRequired, BOOL readOnly,
                               DWORD clientHandle, const WCHAR* realm, const WCHAR* objectName);
void FtpObexAuth_SetPrompt(FtpAuthPrompt prompt);

using FtpAuthAnswerCallback = void (*)(DWORD handle, DWORD event, DWORD mode,
                                       tOBEX_HEADERS* record, const BYTE* expectedDigest);

void ftp_auth_challenge_received(FtpClientSession* s, DWORD event, const WCHAR* objectName,
                                 tOBEX_HEADERS* challenge);
int FtpObexAuthChallenge(DWORD handle, DWORD event, BOOL retry, const BYTE* peer,
                         const BYTE* peerClass, const char* peerName, const WCHAR* objectName,
                         const tOBEX_HEADERS* challenge, FtpAuthAnswerCallback callback);
// From stored credentials or the client program; any thread.
void FtpObexAuthReply(DWORD handle, DWORD event, DWORD mode, const WCHAR* userId,
                      const WCHAR* password);
void FtpObexAuthRespCallback(DWORD handle, DWORD event, DWORD mode, tOBEX_HEADERS* record,
                             const BYTE* expectedDigest);
bool FtpObexAuthCheckResponse(const tOBEX_HEADERS* record, const BYTE* expectedDigest);

// True when the record carries an AuthChallenge with a nonce.
bool FtpHasChallenge(const tOBEX_HEADERS* record);
