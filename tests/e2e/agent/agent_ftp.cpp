// FTP commands of the agent: the FTP server engine sharing a folder, the FTP client engine with
// a sink that reports every outcome as an event, stored and prompted OBEX credentials, and a
// small folder-browsing peer that challenges every CONNECT (the FTP server engine itself never
// challenges), so that authentication can be seen working both ways.
#include "e2e/agent/agent.h"

#include "Windows/Middleware/ftp/ftp_auth.h"
#include "Windows/Middleware/ftp/ftp_client.h"
#include "config/dev_per_user_cfg.h"
#include "config/key_store.h"
#include "config/service_cfg.h"
#include "obexapps/ftp_profile.h"
#include "obexapps/ftp_server.h"
#include "obexapps/obex_md5.h"
#include "stack/btu/btu.h"
#include "stack/obex/goep.h"
#include "stack/obex/obex_util.h"
#include "win32/codepage.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace {

using agent::Args;

constexpr DWORD kHandle = 0x00010001;

std::string Utf8(const WCHAR* text) {
    if (text == nullptr) {
        return "-";
    }
    std::string out(std::char_traits<WCHAR>::length(text) * 4 + 1, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return out;
}

std::u16string Wide(const std::string& text) {
    std::u16string out(text.size() + 1, u'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(),
                                      static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return out;
}

std::string Code(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The names of a listing, joined by "|", each folder with a "/" after it; "-" when empty.
std::string ListedNames(const std::string& xml) {
    std::string names;
    for (size_t at = 0; (at = xml.find('<', at)) != std::string::npos; ++at) {
        const bool folder = xml.compare(at, 8, "<folder ") == 0;
        if (!folder && xml.compare(at, 6, "<file ") != 0) {
            continue;
        }
        const size_t start = xml.find("name=\"", at);
        const size_t end = start == std::string::npos ? start : xml.find('"', start + 6);
        if (end == std::string::npos) {
            break;
        }
        std::string name = xml.substr(start + 6, end - start - 6);
        for (const auto& [escaped, plain] :
             {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"},
              {"&amp;", "&"}}) {
            for (size_t p = 0; (p = name.find(escaped, p)) != std::string::npos; ++p) {
                name.replace(p, std::strlen(escaped), plain);
            }
        }
        names += (names.empty() ? "" : "|") + name + (folder ? "/" : "");
    }
    return names.empty() ? "-" : names;
}

struct Sink : IFTPSink {
    void OnOpen(DWORD, DWORD, DWORD result) override { agent::Emit("ftp-open " + Code(result)); }
    void OnClose(DWORD, const WCHAR*, DWORD, DWORD result) override {
        agent::Emit("ftp-close " + Code(result));
    }
    void OnPut(DWORD, const WCHAR* name, const WCHAR*, DWORD, DWORD result) override {
        agent::Emit("ftp-put " + Utf8(name) + " " + Code(result));
    }
    void OnGet(DWORD, const WCHAR* name, const WCHAR*, DWORD, DWORD result) override {
        agent::Emit("ftp-get " + Utf8(name) + " " + Code(result));
    }
    void OnFolderListing(DWORD, const WCHAR* listing, const WCHAR*, DWORD, DWORD result) override {
        agent::Emit("ftp-list " + Code(result) + " " + ListedNames(Utf8(listing)));
    }
    void OnChangeFolder(DWORD, DWORD kind, const WCHAR*, const WCHAR*, DWORD,
                        DWORD result) override {
        agent::Emit("ftp-cd " + std::to_string(kind) + " " + Code(result));
    }
    void OnProgress(DWORD, DWORD, const WCHAR*, DWORD, DWORD, DWORD, DWORD) override {}
    void OnDelete(DWORD, const WCHAR* name, const WCHAR*, DWORD, DWORD result) override {
        agent::Emit("ftp-rm " + Utf8(name) + " " + Code(result));
    }
    void OnAbort(DWORD, const WCHAR*, DWORD, DWORD) override { agent::Emit("ftp-abort"); }
    void OnCreate(DWORD, const WCHAR* name, const WCHAR*, DWORD, DWORD result) override {
        agent::Emit("ftp-mkdir " + Utf8(name) + " " + Code(result));
    }
};
Sink g_sink;

// The stack task opens the OBEX engine a moment after the stack starts; commands wait for it.
void AwaitObex() {
    for (int i = 0; i < 200 && !obex_initialised(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!obex_initialised()) {
        throw agent::Failure{"the OBEX engine did not start"};
    }
}

std::string Checked(DWORD result) {
    if (result != 0) {
        throw agent::Failure{"refused " + Code(result)};
    }
    return "";
}

// ---------------------------------------------------------------------------------------------
// The FTP server engine

AuthorizationResult ServerApp(DWORD event, const BYTE*, const BYTE*, const char*, tOBEX_HANDLE,
                              const WCHAR* path) {
    agent::Emit("ftp-server-event " + std::to_string(event) + " " + Utf8(path));
    return AUTHORIZED;
}

std::string ServerStart(const Args& a) {
    const BYTE scn = static_cast<BYTE>(agent::Num(a, 1));
    AwaitObex();
    CBTFTPServiceCfg cfg;
    cfg.Read();
    std::snprintf(cfg.m_root, sizeof cfg.m_root, "%s", agent::Text(a, 2).c_str());
    cfg.m_denyHiddenAccess = 0;
    cfg.m_denyReadOnlyAccess = 1;
    if (cfg.Write() != 0) {
        throw agent::Failure{"cannot store the shared folder"};
    }
    DWORD result = 1;
    FTP_ServerOpen(scn, 1, ServerApp, &result);
    BTU_WaitIdle();  // the channel listens once the stack task has opened its port
    return Checked(result);
}
agent::Command server_start{"ftp-server", ServerStart};

std::string ServerStop(const Args&) {
    FTP_ServerClose();
    return "";
}
agent::Command server_stop{"ftp-server-stop", ServerStop};

// ---------------------------------------------------------------------------------------------
// The FTP client engine

std::string Open(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    const BYTE scn = static_cast<BYTE>(agent::Num(a, 2));
    const BYTE overwrite = a.size() > 3 ? static_cast<BYTE>(agent::Num(a, 3)) : 0;
    AwaitObex();
    FtpObexAuth_SetPrompt([](DWORD event, const BYTE*, const BYTE*, const char*,
                             BOOL userIdRequired, BOOL, DWORD, const WCHAR*, const WCHAR*) {
        char text[64];
        std::snprintf(text, sizeof text, "ftp-auth %X %d", event, userIdRequired);
        agent::Emit(text);
    });
    return Checked(FtpClient_ClientOpen(peer, scn, &g_sink, overwrite, 1, kHandle));
}
agent::Command open_cmd{"ftp-open", Open};

agent::Command list_cmd{"ftp-list", [](const Args&) {
                            return Checked(FtpClient_FolderListing(kHandle));
                        }};
agent::Command get_cmd{"ftp-get", [](const Args& a) {
                           return Checked(FtpClient_GetFile(kHandle,
                                                            Wide(agent::Text(a, 1)).c_str(),
                                                            Wide(agent::Text(a, 2)).c_str()));
                       }};
agent::Command put_cmd{"ftp-put", [](const Args& a) {
                           return Checked(
                               FtpClient_PutFile(kHandle, Wide(agent::Text(a, 1)).c_str()));
                       }};
agent::Command cd_cmd{"ftp-cd", [](const Args& a) {
                          const std::string& to = agent::Text(a, 1);
                          if (to == "..") {
                              return Checked(FtpClient_Parent(kHandle));
                          }
                          if (to == "/") {
                              return Checked(FtpClient_Root(kHandle));
                          }
                          return Checked(FtpClient_ChangeFolder(kHandle, Wide(to).c_str()));
                      }};
agent::Command mkdir_cmd{"ftp-mkdir", [](const Args& a) {
                             return Checked(FtpClient_CreateFolder(
                                 kHandle, Wide(agent::Text(a, 1)).c_str()));
                         }};
agent::Command rm_cmd{"ftp-rm", [](const Args& a) {
                          return Checked(
                              FtpClient_DeleteFile(kHandle, Wide(agent::Text(a, 1)).c_str()));
                      }};
agent::Command abort_cmd{"ftp-abort",
                         [](const Args&) { return Checked(FtpClient_Abort(kHandle)); }};
agent::Command close_cmd{"ftp-close",
                         [](const Args&) { return Checked(FtpClient_Close(kHandle)); }};

// ftp-credentials <peer> <password> [user id]: what the current user stores for the peer.
std::string Credentials(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    if (!BtIsMachineKeyContainerExist()) {
        BtInitializeMachineKeyContainer();
    }
    if (!BtIsUserKeyContainerExist()) {
        BtInitializeUserKeyContainer();
    }
    char address[32];
    std::snprintf(address, sizeof address, "%02x:%02x:%02x:%02x:%02x:%02x", peer[0], peer[1],
                  peer[2], peer[3], peer[4], peer[5]);
    CBTDevPerUserCfg record(address);
    record.Read();
    const std::string& password = agent::Text(a, 2);  // "-": none stored
    std::snprintf(record.m_obexPassword, sizeof record.m_obexPassword, "%s",
                  password == "-" ? "" : password.c_str());
    std::snprintf(record.m_obexUserId, sizeof record.m_obexUserId, "%s",
                  a.size() > 3 ? a[3].c_str() : "");
    if (record.Write() != 0) {
        throw agent::Failure{"cannot store the credentials"};
    }
    return "";
}
agent::Command credentials_cmd{"ftp-credentials", Credentials};

// ftp-auth-reply <event> <mode> [password [user id]]: the user's answer to "ftp-auth".
std::string AuthReply(const Args& a) {
    const std::u16string password = a.size() > 3 ? Wide(a[3]) : u"";
    const std::u16string user = a.size() > 4 ? Wide(a[4]) : u"";
    FtpObexAuthReply(kHandle, static_cast<DWORD>(agent::Num(a, 1)),
                     static_cast<DWORD>(agent::Num(a, 2)), user.c_str(), password.c_str());
    return "";
}
agent::Command auth_reply_cmd{"ftp-auth-reply", AuthReply};

// ---------------------------------------------------------------------------------------------
// A folder-browsing peer that challenges CONNECT with its password and answers the client's
// own challenge with another (the same unless told otherwise).

struct AuthServer {
    tOBEX_HANDLE handle = 0;
    std::string password;
    std::string answerPassword;
    BYTE nonce[16] = {};
};
AuthServer g_auth;
std::mutex g_authLock;

void Md5Of(const BYTE* nonce, const std::string& password, BYTE out[16]) {
    Md5 md5;
    md5.Update(nonce, 16);
    md5.Update(":", 1);
    md5.Update(password.data(), password.size());
    md5.Final(out);
}

tOBEX_TRIPLET* OneTriplet(BYTE tag, const BYTE* data, BYTE length) {
    auto* list = reinterpret_cast<tOBEX_TRIPLET*>(OBEX_GetBuf(sizeof(tOBEX_TRIPLET)));
    list[0] = tOBEX_TRIPLET{tag, length, OBEX_GetBuf(length)};
    std::memcpy(list[0].data, data, length);
    return list;
}

int AuthOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD, tOBEX_HEADERS* h) {
    std::lock_guard g(g_authLock);
    const tOBEX_TRIPLET* response = nullptr;
    const tOBEX_TRIPLET* challenge = nullptr;
    for (DWORD i = 0; h != nullptr && i < h->auth_resp_count; ++i) {
        if (h->auth_resp[i].tag == 0 && h->auth_resp[i].len == 16) {
            response = &h->auth_resp[i];
        }
    }
    for (DWORD i = 0; h != nullptr && i < h->auth_chal_count; ++i) {
        if (h->auth_chal[i].tag == 0 && h->auth_chal[i].len == 16) {
            challenge = &h->auth_chal[i];
        }
    }
    if (response == nullptr) {
        randombytes_buf(g_auth.nonce, sizeof g_auth.nonce);
        OBEX_FreeHeaders(h);
        agent::Emit("ftp-auth-server challenge");
        GOEP_OpenUnauthorizedCnf(server, session, OneTriplet(0, g_auth.nonce, 16), 1, nullptr);
        return 0;
    }
    BYTE want[16];
    Md5Of(g_auth.nonce, g_auth.password, want);
    if (std::memcmp(want, response->data, 16) != 0) {
        OBEX_FreeHeaders(h);
        agent::Emit("ftp-auth-server refused");
        OBEX_CloseCnf(server, session, OBEX_FAIL, RSP_UNAUTHORIZED, nullptr);
        return 0;
    }
    tOBEX_HEADERS* reply = OBEX_AllocHeaders();
    if (challenge != nullptr) {
        BYTE answer[16];
        Md5Of(challenge->data, g_auth.answerPassword, answer);
        reply->flags |= OBEX_HDR_AUTH_RESP;
        reply->auth_resp_count = 1;
        reply->auth_resp[0] = tOBEX_TRIPLET{0, 16, OBEX_GetBuf(16)};
        std::memcpy(reply->auth_resp[0].data, answer, 16);
    }
    OBEX_FreeHeaders(h);
    agent::Emit("ftp-auth-server open");
    FTP_OpenCnf(server, session, RSP_OK, 0x4000, reply);
    return 0;
}

int AuthGet(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    static const char kEmpty[] =
        "<?xml version=\"1.0\"?>\n<folder-listing version=\"1.0\">\n"
        "<file name=\"guarded.txt\" size=\"1\"/>\n</folder-listing>\n";
    BYTE* body = OBEX_GetBuf(sizeof kEmpty - 1);
    std::memcpy(body, kEmpty, sizeof kEmpty - 1);
    GOEP_GetCnf(server, session, body, sizeof kEmpty - 1, 1, RSP_OK, nullptr);
    return 0;
}

int AuthClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    agent::Emit("ftp-auth-server close");
    OBEX_CloseCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}
// Everything but listing is refused: the peer only shows that authentication went through.
int AuthRefuseCreate(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_CreateCnf(server, session, OBEX_FAIL, RSP_FORBIDDEN, nullptr);
    return 0;
}
int AuthRefuseDelete(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_DeleteCnf(server, session, OBEX_FAIL, RSP_FORBIDDEN, nullptr);
    return 0;
}
int AuthRefusePut(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_PutCnf(server, session, OBEX_FAIL, RSP_FORBIDDEN, nullptr);
    return 0;
}
int AuthRefuseSetpath(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, BOOLEAN,
                      tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_SetpathCnf(server, session, OBEX_FAIL, RSP_FORBIDDEN, nullptr);
    return 0;
}
int AuthAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_AbortCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

constexpr tOBEX_SERVER_CBACKS kAuthCallbacks = {
    AuthOpen, AuthRefuseSetpath, AuthRefusePut, AuthRefuseCreate, AuthRefuseDelete,
    AuthGet,  AuthAbort,         AuthClose};

// ftp-auth-server <scn> <password> [password it answers the client's challenge with]; run
// again, it only takes the new passwords.
std::string AuthServerStart(const Args& a) {
    const BYTE scn = static_cast<BYTE>(agent::Num(a, 1));
    AwaitObex();
    {
        std::lock_guard g(g_authLock);
        g_auth.password = agent::Text(a, 2);
        g_auth.answerPassword = a.size() > 3 ? a[3] : g_auth.password;
        if (g_auth.handle != 0) {
            return "";
        }
    }
    tOBEX_HANDLE handle = 0;
    const tOBEX_ERRORS err = FTP_ServerRegister(scn, &kAuthCallbacks, &handle);
    if (err != OBEX_SUCCESS) {
        throw agent::Failure{std::string("register: ") + GOEP_ErrorName(err)};
    }
    g_auth.handle = handle;
    BTU_WaitIdle();
    return "";
}
agent::Command auth_server_cmd{"ftp-auth-server", AuthServerStart};

}  // namespace
