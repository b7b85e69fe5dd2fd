// Basic printing commands: the printing service started through the connection manager (the
// printer), and a scripted sender: an OBEX client on the job and status channels that asks with
// SOAP requests and pushes documents, and the sender's referenced-objects server that hands out
// the images its documents name, piece by piece at the offsets asked for. Outcomes come as events.
#include "e2e/agent/agent.h"

#include "config/bt_cfg.h"
#include "connmgr/bt_comif.h"
#include "profiles/profile_classes.h"
#include "stack/obex/goep.h"
#include "stack/obex/obex_sapi.h"
#include "stack/rfcomm/port.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

using agent::Args;
using Bytes = std::vector<BYTE>;

const BYTE kDirectPrinting[16] = {0x00, 0x00, 0x11, 0x18, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
const BYTE kPrintingStatus[16] = {0x00, 0x00, 0x11, 0x23, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
constexpr DWORD kOverhead = 64;

BYTE* Copy(const void* data, size_t length) {
    BYTE* b = length ? OBEX_GetBuf(static_cast<WORD>(length)) : nullptr;
    if (b)
        std::memcpy(b, data, length);
    return b;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw agent::Failure{"cannot read " + path};
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- The sender's client --------------------------------------------------------------------

struct Sender {
    std::mutex lock;
    tOBEX_HANDLE handle = 0;
    tOBEX_HANDLE job = 0, status = 0;
    WORD mtu = 255;
    std::string outgoing;
    size_t sent = 0;
    std::string response;
    std::string responsePath;
    std::string jobId = "-";
} g_sender;

const char* Channel(tOBEX_HANDLE session) {
    return session == g_sender.status ? "status" : "job";
}

DWORD OnOpen(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp, WORD mtu,
             tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    {
        std::lock_guard g(g_sender.lock);
        g_sender.mtu = std::min<WORD>(g_sender.mtu == 255 ? mtu : g_sender.mtu, mtu);
    }
    agent::Emit(std::string("bpp-open ") + Channel(session) + " " + std::to_string(err) + " " +
                std::to_string(rsp));
    return 0;
}

DWORD OnNothing(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS, DWORD, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    return 0;
}

DWORD OnPut(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    std::lock_guard g(g_sender.lock);
    if (err == OBEX_SUCCESS && rsp == RSP_CONTINUE && g_sender.sent < g_sender.outgoing.size()) {
        const DWORD room = std::max<DWORD>(g_sender.mtu, 255) - kOverhead;
        const size_t n = std::min<size_t>(room, g_sender.outgoing.size() - g_sender.sent);
        BYTE* body = Copy(g_sender.outgoing.data() + g_sender.sent, n);
        g_sender.sent += n;
        const BYTE final = g_sender.sent >= g_sender.outgoing.size() ? 1 : 0;
        if (GOEP_PutReq(g_sender.handle, session, final, nullptr, body, static_cast<DWORD>(n),
                        nullptr) == OBEX_SUCCESS)
            return 0;
    }
    agent::Emit("bpp-put " + std::to_string(err) + " " + std::to_string(rsp));
    return 0;
}

DWORD OnGet(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp, BYTE,
            tOBEX_HEADERS* h) {
    std::lock_guard g(g_sender.lock);
    if (h && (h->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) && h->body)
        g_sender.response.append(reinterpret_cast<const char*>(h->body), h->body_len);
    if (h && (h->flags & OBEX_HDR_APP_PARAMS))
        for (DWORD i = 0; i < h->app_param_count && i < OBEX_MAX_TRIPLETS; ++i)
            if (h->app_params[i].tag == 3 && h->app_params[i].len == 4) {
                const BYTE* d = h->app_params[i].data;
                g_sender.jobId = std::to_string((DWORD{d[0]} << 24) | (DWORD{d[1]} << 16) |
                                                (DWORD{d[2]} << 8) | d[3]);
            }
    OBEX_FreeHeaders(h);
    if (err == OBEX_SUCCESS && rsp == RSP_CONTINUE &&
        GOEP_GetReq(g_sender.handle, session, nullptr, nullptr, 1, nullptr) == OBEX_SUCCESS)
        return 0;
    std::string text = g_sender.response;
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    std::ofstream(g_sender.responsePath, std::ios::binary) << text;
    agent::Emit(std::string("bpp-soap ") + Channel(session) + " " + std::to_string(err) + " " +
                std::to_string(rsp) + " " + g_sender.jobId);
    return 0;
}

DWORD OnClose(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    agent::Emit(std::string("bpp-close ") + Channel(session) + " " + std::to_string(err) + " " +
                std::to_string(rsp));
    return 0;
}

constexpr tOBEX_CLIENT_CBACKS kSenderCallbacks = {OnOpen, OnNothing, OnPut,
                                                  OnGet,  OnNothing, OnClose};

tOBEX_HANDLE SessionOf(const std::string& channel) {
    return channel == "status" ? g_sender.status : g_sender.job;
}

// bpp-connect <peer> <channel> <job|status>: "bpp-open <job|status> <err> <rsp>" follows.
std::string Connect(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    const BYTE scn = static_cast<BYTE>(agent::Num(a, 2));
    const bool status = agent::Text(a, 3) == "status";
    if (g_sender.handle == 0 &&
        OBEX_ClientRegister(1, &kSenderCallbacks, &g_sender.handle) != OBEX_SUCCESS)
        throw agent::Failure{"client register"};
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    BYTE* target = Copy(status ? kPrintingStatus : kDirectPrinting, 16);
    if (!h || !target) {
        OBEX_FreeHeaders(h);
        throw agent::Failure{"no buffers"};
    }
    h->flags = OBEX_HDR_TARGET;
    h->target_count = 1;
    h->targets[0] = {16, target};
    std::lock_guard g(g_sender.lock);
    tOBEX_HANDLE& session = status ? g_sender.status : g_sender.job;
    if (GOEP_OpenReq(g_sender.handle, &session, scn, peer, h) != OBEX_SUCCESS)
        throw agent::Failure{"open"};
    return "";
}

// bpp-soap <job|status> <request file> <response file>: one GET with the whole request; the
// response is written to the file and "bpp-soap <channel> <err> <rsp> <job id or ->" follows.
std::string Soap(const Args& a) {
    const std::string request = ReadAll(agent::Text(a, 2));
    std::lock_guard g(g_sender.lock);
    g_sender.response.clear();
    g_sender.responsePath = agent::Text(a, 3);
    g_sender.jobId = "-";
    static char type[] = "x-obex/bt-SOAP";
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    BYTE* body = Copy(request.data(), request.size());
    if (!h || !body) {
        OBEX_FreeHeaders(h);
        throw agent::Failure{"no buffers"};
    }
    h->flags = OBEX_HDR_END_BODY;
    h->body = body;
    h->body_len = static_cast<DWORD>(request.size());
    if (GOEP_GetReq(g_sender.handle, SessionOf(agent::Text(a, 1)), nullptr, type, 1, h) !=
        OBEX_SUCCESS)
        throw agent::Failure{"get"};
    return "";
}

// bpp-put <type> <file> [job id]: pushes a document on the job channel; "bpp-put <err> <rsp>"
// follows.
std::string Put(const Args& a) {
    const std::string type = agent::Text(a, 1);
    std::lock_guard g(g_sender.lock);
    g_sender.outgoing = ReadAll(agent::Text(a, 2));
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    BYTE* typeBuf = Copy(type.c_str(), type.size() + 1);
    if (!h || !typeBuf) {
        OBEX_FreeHeaders(h);
        throw agent::Failure{"no buffers"};
    }
    h->flags = OBEX_HDR_TYPE;
    h->type = typeBuf;
    h->type_len = static_cast<DWORD>(type.size() + 1);
    if (a.size() > 3) {
        const DWORD id = static_cast<DWORD>(agent::Num(a, 3));
        const BYTE value[4] = {static_cast<BYTE>(id >> 24), static_cast<BYTE>(id >> 16),
                               static_cast<BYTE>(id >> 8), static_cast<BYTE>(id)};
        h->flags |= OBEX_HDR_APP_PARAMS;
        h->app_param_count = 1;
        h->app_params[0] = {3, 4, Copy(value, 4)};
    }
    const DWORD room = std::max<DWORD>(g_sender.mtu, 255) - kOverhead - 64;
    const size_t n = std::min<size_t>(room, g_sender.outgoing.size());
    BYTE* body = Copy(g_sender.outgoing.data(), n);
    g_sender.sent = n;
    const BYTE final = n >= g_sender.outgoing.size() ? 1 : 0;
    if (GOEP_PutReq(g_sender.handle, g_sender.job, final, nullptr, body, static_cast<DWORD>(n), h) !=
        OBEX_SUCCESS)
        throw agent::Failure{"put"};
    return "";
}

// bpp-disconnect <job|status>: "bpp-close <channel> <err> <rsp>" follows.
std::string Disconnect(const Args& a) {
    if (OBEX_CloseReq(g_sender.handle, SessionOf(agent::Text(a, 1)), nullptr) != OBEX_SUCCESS)
        throw agent::Failure{"close"};
    return "";
}

// ---- The sender's referenced-objects server -------------------------------------------------

struct References {
    std::mutex lock;
    std::string folder;
    tOBEX_HANDLE server = 0;
    WORD mtu = 255;
    DWORD record = 0;
} g_refs;

DWORD Get32(const tOBEX_HEADERS* h, BYTE tag) {
    for (DWORD i = 0; i < h->app_param_count && i < OBEX_MAX_TRIPLETS; ++i)
        if (h->app_params[i].tag == tag && h->app_params[i].len == 4) {
            const BYTE* d = h->app_params[i].data;
            return (DWORD{d[0]} << 24) | (DWORD{d[1]} << 16) | (DWORD{d[2]} << 8) | d[3];
        }
    return 0;
}

int RefsOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD mtu, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    {
        std::lock_guard g(g_refs.lock);
        g_refs.mtu = mtu;
    }
    OBEX_OpenCnf(server, session, OBEX_SUCCESS, RSP_OK, 0x2000, nullptr);
    agent::Emit("bpp-ref-open");
    return 0;
}

int RefsGet(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* h) {
    std::string name;
    if (h && (h->flags & OBEX_HDR_NAME) && h->name)
        for (DWORD i = 0; i < h->name_len && h->name[i]; ++i)
            name.push_back(static_cast<char>(h->name[i]));
    const DWORD offset = h ? Get32(h, 1) : 0;
    const DWORD count = h ? Get32(h, 2) : 0;
    OBEX_FreeHeaders(h);
    std::string data;
    {
        std::lock_guard g(g_refs.lock);
        std::ifstream in(g_refs.folder + "/" + name, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
        const size_t room = std::min<size_t>(count, std::max<WORD>(g_refs.mtu, 255) - kOverhead);
        data = offset < data.size() ? data.substr(offset, room) : std::string();
    }
    agent::Emit("bpp-ref-get " + name + " " + std::to_string(offset) + " " +
                std::to_string(data.size()));
    // The object's end is an answer without a body.
    tOBEX_HEADERS* out = nullptr;
    if (!data.empty()) {
        out = OBEX_AllocHeaders();
        BYTE* body = Copy(data.data(), data.size());
        if (out && body) {
            out->flags = OBEX_HDR_END_BODY;
            out->body = body;
            out->body_len = static_cast<DWORD>(data.size());
        }
    }
    OBEX_GetCnf(server, session, OBEX_SUCCESS, RSP_OK, final, out);
    return 0;
}

int RefsClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_CloseCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

int RefsRefuse(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_PutCnf(server, session, OBEX_FAIL, RSP_FORBIDDEN, nullptr);
    return 0;
}

int RefsAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_AbortCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

constexpr tOBEX_SERVER_CBACKS kRefsCallbacks = {RefsOpen, nullptr, RefsRefuse, nullptr,
                                                nullptr,  RefsGet, RefsAbort,  RefsClose};

// bpp-refs-server <folder>: serves the folder's files as referenced objects; "<channel>".
std::string RefsServer(const Args& a) {
    GUID uuid;
    MakeBaseUuid16(0x1120, &uuid);
    const BYTE scn = RFCOMM_AllocateSCN(&uuid, "Referenced Objects");
    if (scn == 0)
        throw agent::Failure{"no channel"};
    std::lock_guard g(g_refs.lock);
    g_refs.folder = agent::Text(a, 1);
    if (OBEX_ServerRegister(1, nullptr, scn, &kRefsCallbacks, &g_refs.server) != OBEX_SUCCESS)
        throw agent::Failure{"server register"};
    if (GOEP_RegisterWithSdp({"Referenced Objects", &g_refs.record, scn, 0x1120, 0x0100}) != 0)
        throw agent::Failure{"sdp"};
    return std::to_string(scn);
}

// ---- The printer ----------------------------------------------------------------------------

// bpp-server: the printing service; "<result> <job channel> <status channel>".
std::string Server(const Args&) {
    const BtResult r = g_btComIf.BPPCreateServer();
    char text[12];
    std::snprintf(text, sizeof text, "0x%08x", r);
    CBtComIfLock lock;
    CBtBppService* s = g_btComIf.m_bppServer.get();
    return std::string(text) + " " + std::to_string(s ? s->m_jobScn : 0) + " " +
           std::to_string(s ? s->m_statusScn : 0);
}

agent::Command server{"bpp-server", Server};
agent::Command refsServer{"bpp-refs-server", RefsServer};
agent::Command connect{"bpp-connect", Connect};
agent::Command soap{"bpp-soap", Soap};
agent::Command put{"bpp-put", Put};
agent::Command disconnect{"bpp-disconnect", Disconnect};

}  // namespace
