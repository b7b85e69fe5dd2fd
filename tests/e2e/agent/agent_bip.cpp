// Imaging commands: the responder's image push server started through the connection manager,
// and a scripted initiator that connects with the ImagePush target, asks for the capabilities
// and pushes image files with their type and descriptor headers. Outcomes come as events.
#include "e2e/agent/agent.h"

#include "config/bt_cfg.h"
#include "config/service_cfg.h"
#include "connmgr/bt_comif.h"
#include "common/printer_utils.h"
#include "profiles/profile_classes.h"
#include "stack/btu/btu.h"
#include "stack/obex/goep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

using agent::Args;
using Bytes = std::vector<BYTE>;

const BYTE kImagePush[16] = {0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7,
                             0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE, 0x8E};
constexpr DWORD kOverhead = 64;  // room for the headers of a packet

struct Initiator {
    std::mutex lock;
    tOBEX_HANDLE handle = 0;
    tOBEX_HANDLE session = 0;
    WORD mtu = 255;
    Bytes outgoing;
    size_t sent = 0;
    size_t received = 0;
} g_bip;

BYTE* Copy(const BYTE* data, DWORD length) {
    BYTE* b = length ? OBEX_GetBuf(static_cast<WORD>(length)) : nullptr;
    if (b)
        std::memcpy(b, data, length);
    return b;
}

WCHAR* WideName(const std::string& name) {
    auto* w = reinterpret_cast<WCHAR*>(OBEX_GetBuf(static_cast<WORD>((name.size() + 1) * 2)));
    if (w) {
        for (size_t i = 0; i < name.size(); ++i)
            w[i] = static_cast<WCHAR>(static_cast<unsigned char>(name[i]));
        w[name.size()] = 0;
    }
    return w;
}

// The next body part of the image; g_bip.lock held.
BYTE* NextPart(DWORD* length, BYTE* final) {
    const DWORD room = std::max<DWORD>(g_bip.mtu, 255) - kOverhead;
    *length = static_cast<DWORD>(std::min<size_t>(room, g_bip.outgoing.size() - g_bip.sent));
    BYTE* body = Copy(g_bip.outgoing.data() + g_bip.sent, *length);
    g_bip.sent += *length;
    *final = g_bip.sent >= g_bip.outgoing.size() ? 1 : 0;
    return body;
}

// The image handle of a final answer, as text.
std::string HandleOf(const tOBEX_HEADERS* h) {
    std::string text;
    if (!h || !(h->flags & OBEX_HDR_USER))
        return "-";
    for (DWORD i = 0; i < h->user_count; ++i) {
        if (h->user[i].id != 0x30 || !h->user[i].data)
            continue;
        const auto* units = reinterpret_cast<const WCHAR*>(h->user[i].data);
        for (WORD u = 0; u < h->user[i].len && units[u]; ++u)
            text.push_back(static_cast<char>(units[u]));
    }
    return text.empty() ? "-" : text;
}

DWORD OnOpen(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp, WORD mtu, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    {
        std::lock_guard g(g_bip.lock);
        g_bip.mtu = mtu;
    }
    agent::Emit("bip-open " + std::to_string(err) + " " + std::to_string(rsp));
    return 0;
}

DWORD OnSetpath(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS, DWORD, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    return 0;
}

DWORD OnPut(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp, tOBEX_HEADERS* h) {
    const std::string handle = HandleOf(h);
    OBEX_FreeHeaders(h);
    std::lock_guard g(g_bip.lock);
    if (err == OBEX_SUCCESS && rsp == RSP_CONTINUE && g_bip.sent < g_bip.outgoing.size()) {
        DWORD length = 0;
        BYTE final = 0;
        BYTE* body = NextPart(&length, &final);
        if (GOEP_PutReq(g_bip.handle, g_bip.session, final, nullptr, body, length, nullptr) ==
            OBEX_SUCCESS)
            return 0;
    }
    agent::Emit("bip-put " + std::to_string(err) + " " + std::to_string(rsp) + " " + handle);
    return 0;
}

DWORD OnGet(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp, BYTE, tOBEX_HEADERS* h) {
    std::lock_guard g(g_bip.lock);
    if (h && (h->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)))
        g_bip.received += h->body_len;
    OBEX_FreeHeaders(h);
    if (err == OBEX_SUCCESS && rsp == RSP_CONTINUE &&
        GOEP_GetReq(g_bip.handle, g_bip.session, nullptr, nullptr, 1, nullptr) == OBEX_SUCCESS)
        return 0;
    agent::Emit("bip-capabilities " + std::to_string(err) + " " + std::to_string(rsp) + " " +
                std::to_string(g_bip.received));
    return 0;
}

DWORD OnAbort(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS, DWORD, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    return 0;
}

DWORD OnClose(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    agent::Emit("bip-close " + std::to_string(err) + " " + std::to_string(rsp));
    return 0;
}

constexpr tOBEX_CLIENT_CBACKS kCallbacks = {OnOpen, OnSetpath, OnPut, OnGet, OnAbort, OnClose};

std::string ResultText(BtResult r) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08x", r);
    return text;
}

// bip-server <print mode>: the imaging responder of that mode; "<result> <channel>".
std::string Server(const Args& a) {
    const DWORD mode = static_cast<DWORD>(agent::Num(a, 1));
    GUID uuid;
    MakeBaseUuid16(0x111B, &uuid);
    const BtResult r = g_btComIf.BIPCreateServer(reinterpret_cast<const BYTE*>(&uuid), mode);
    BTU_WaitIdle();  // the channel listens once the stack task has opened its port
    CBtComIfLock lock;
    CBtBipService* s =
        mode ? g_btComIf.m_printImagingServer.get() : g_btComIf.m_imagingServer.object.get();
    return ResultText(r) + " " + std::to_string(s ? s->m_Scn : 0);
}

// bip-connect <peer> <channel>: "bip-open <err> <rsp>" follows.
std::string Connect(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    const BYTE scn = static_cast<BYTE>(agent::Num(a, 2));
    if (g_bip.handle == 0 && OBEX_ClientRegister(1, &kCallbacks, &g_bip.handle) != OBEX_SUCCESS)
        throw agent::Failure{"client register"};
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    BYTE* target = Copy(kImagePush, sizeof kImagePush);
    if (!h || !target) {
        OBEX_FreeHeaders(h);
        throw agent::Failure{"no buffers"};
    }
    h->flags = OBEX_HDR_TARGET;
    h->target_count = 1;
    h->targets[0] = {sizeof kImagePush, target};
    if (GOEP_OpenReq(g_bip.handle, &g_bip.session, scn, peer, h) != OBEX_SUCCESS)
        throw agent::Failure{"open"};
    return "";
}

// bip-capabilities: "bip-capabilities <err> <rsp> <length>" follows.
std::string Capabilities(const Args&) {
    {
        std::lock_guard g(g_bip.lock);
        g_bip.received = 0;
    }
    static char type[] = "x-bt/img-capabilities";
    if (GOEP_GetReq(g_bip.handle, g_bip.session, nullptr, type, 1, nullptr) != OBEX_SUCCESS)
        throw agent::Failure{"get"};
    return "";
}

// bip-push <name> <path> [type]: pushes the file as an image of that name; "bip-put <err> <rsp>
// <image handle>" follows.
std::string Push(const Args& a) {
    const std::string name = agent::Text(a, 1);
    std::ifstream in(agent::Text(a, 2), std::ios::binary);
    if (!in)
        throw agent::Failure{"cannot read " + agent::Text(a, 2)};
    const std::string type = a.size() > 3 ? agent::Text(a, 3) : "x-bt/img-img";
    static const char kDescriptor[] =
        "<image-descriptor version=\"1.0\"><image encoding=\"JPEG\" pixel=\"1*1\"/>"
        "</image-descriptor>";
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    BYTE* typeBuf = Copy(reinterpret_cast<const BYTE*>(type.c_str()),
                         static_cast<DWORD>(type.size() + 1));
    BYTE* descriptor = Copy(reinterpret_cast<const BYTE*>(kDescriptor), sizeof kDescriptor - 1);
    if (!h || !typeBuf || !descriptor) {
        OBEX_FreeHeaders(h);
        throw agent::Failure{"no buffers"};
    }
    h->flags = OBEX_HDR_TYPE | OBEX_HDR_USER;
    h->type = typeBuf;
    h->type_len = static_cast<DWORD>(type.size() + 1);
    h->user_count = 1;
    h->user[0] = {0x71, static_cast<WORD>(sizeof kDescriptor - 1), 0, descriptor};
    DWORD length = 0;
    BYTE final = 0;
    BYTE* body = nullptr;
    {
        std::lock_guard g(g_bip.lock);
        g_bip.outgoing.assign(std::istreambuf_iterator<char>(in), {});
        g_bip.sent = 0;
        body = NextPart(&length, &final);
    }
    if (GOEP_PutReq(g_bip.handle, g_bip.session, final, WideName(name), body, length, h) !=
        OBEX_SUCCESS)
        throw agent::Failure{"put"};
    return std::to_string(length);
}

std::string Close(const Args&) {
    if (OBEX_CloseReq(g_bip.handle, g_bip.session, nullptr) != OBEX_SUCCESS)
        throw agent::Failure{"close"};
    return "";
}

// printer-id <port> <text>: stores the device id of the printer on that port, as a probe would.
std::string PrinterId(const Args& a) {
    const std::string text = agent::Rest(a, 2);
    std::vector<BYTE> id(text.size() + 2);
    id[0] = static_cast<BYTE>(id.size() >> 8);
    id[1] = static_cast<BYTE>(id.size());
    std::copy(text.begin(), text.end(), id.begin() + 2);
    Save1284Data(id, agent::Text(a, 1).c_str(), nullptr);
    return "";
}

// print-service-open: the printing record (which the print flavour uses) with no security asked.
std::string PrintServiceOpen(const Args&) {
    CBTPrintServiceCfg print;
    print.Read();
    print.m_uuid = 0x1126;
    MakeBaseUuid16(0x1126, &print.m_guid);
    CopyTextField(print.m_name, sizeof print.m_name, "Printing");
    print.m_authorization = print.m_authentication = print.m_encryption = 0;
    if (print.Write() != 0)
        throw agent::Failure{"write"};
    return "";
}

agent::Command printerId{"printer-id", PrinterId};
agent::Command printServiceOpen{"print-service-open", PrintServiceOpen};
agent::Command server{"bip-server", Server};
agent::Command connect{"bip-connect", Connect};
agent::Command capabilities{"bip-capabilities", Capabilities};
agent::Command push{"bip-push", Push};
agent::Command close{"bip-close", Close};

}  // namespace
