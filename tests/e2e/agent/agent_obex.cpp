// OBEX commands of the agent: a GOEP server that keeps what peers put and gives it back on GET,
// registered with its SDP record, and a GOEP client that connects with a Target, puts and gets
// generated objects and disconnects. Outcomes come as events; object contents are reported by
// length and a hash so that tests compare megabytes without moving them through the pipe.
#include "e2e/agent/agent.h"

#include "stack/btu/btu.h"
#include "stack/gap/gap_api.h"
#include "stack/obex/goep.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using agent::Args;
using Bytes = std::vector<BYTE>;

constexpr DWORD kChunk = 8000;  // body bytes per confirm of a GET
// What a request packet carries besides its body: opcode and length (3), the Connection ID (5)
// and the body header (3). A put fills the packet size the server gave with body bytes.
constexpr DWORD kPacketOverhead = 11;
constexpr WORD kMinPacket = 255;
constexpr WORD kFileTransferUuid = 0x1106;
constexpr WORD kRfcommUuid = 0x0003;

std::mutex g_lock;

// FNV-1a over the object: what tests compare. It runs over the object part by part.
constexpr uint64_t kDigestStart = 1469598103934665603ull;

uint64_t DigestOn(uint64_t h, const BYTE* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        h = (h ^ data[i]) * 1099511628211ull;
    }
    return h;
}

std::string DigestText(uint64_t h) {
    return agent::Hex(&h, sizeof h);
}

std::string Digest(const Bytes& data) {
    return DigestText(DigestOn(kDigestStart, data.data(), data.size()));
}

// A generated object: `size` bytes that depend on the seed and the position.
Bytes Generate(size_t size, uint32_t seed) {
    Bytes out(size);
    uint32_t x = seed | 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<BYTE>(x);
    }
    return out;
}

std::string NameOf(const tOBEX_HEADERS* h) {
    std::string name;
    if (h != nullptr && (h->flags & OBEX_HDR_NAME) && h->name != nullptr) {
        for (DWORD i = 0; i < h->name_len && h->name[i] != 0; ++i) {
            name.push_back(static_cast<char>(h->name[i]));
        }
    }
    return name;
}

WCHAR* WideName(const std::string& name) {
    auto* w = reinterpret_cast<WCHAR*>(OBEX_GetBuf(static_cast<WORD>((name.size() + 1) * 2)));
    if (w == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        w[i] = static_cast<WCHAR>(static_cast<unsigned char>(name[i]));
    }
    w[name.size()] = 0;
    return w;
}

BYTE* Chunk(const Bytes& data, size_t at, DWORD* len, DWORD limit = kChunk) {
    *len = static_cast<DWORD>(std::min<size_t>(limit, data.size() - at));
    if (*len == 0) {
        return nullptr;
    }
    BYTE* b = OBEX_GetBuf(static_cast<WORD>(*len));
    if (b != nullptr) {
        std::memcpy(b, data.data() + at, *len);
    }
    return b;
}

void AppendBody(Bytes& to, const tOBEX_HEADERS* h) {
    if (h != nullptr && (h->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) && h->body != nullptr) {
        to.insert(to.end(), h->body, h->body + h->body_len);
    }
}

// ---------------------------------------------------------------------------------------------
// Server: objects by name, the one being put and the one being given back.

struct Server {
    tOBEX_HANDLE handle = 0;
    DWORD sdp_record = 0;
    std::map<std::string, Bytes> objects;
    std::string putting;
    Bytes incoming;
    // goep-server-files: puts go into files of this folder, as a file server keeps them, and
    // only their length stays here (goep-digest reads a stored file's digest later, so that no
    // digest runs between a packet and its answer).
    std::string folder;
    int file = -1;
    size_t fileLength = 0;
    Bytes giving;  // what the current GET gives back
    size_t sent = 0;
} g_server;

int SrvOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    agent::Emit("obex-server open");
    GOEP_OpenCnf(server, session, RSP_OK, nullptr, 0, GOEP_MAX_MTU, nullptr);
    return 0;
}

int SrvSetpath(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, BOOLEAN, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_SetpathCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

// A put into the folder: the name must be a plain file name.
void PutIntoFile(const std::string& name, BYTE final, const tOBEX_HEADERS* h) {
    if (!name.empty()) {
        if (g_server.file >= 0) {
            ::close(g_server.file);
        }
        const bool plain = name.find('/') == std::string::npos && name != "." && name != "..";
        g_server.file = plain ? ::open((g_server.folder + "/" + name).c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)
                              : -1;
        g_server.fileLength = 0;
    }
    if (h != nullptr && (h->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) && h->body != nullptr) {
        const bool written = g_server.file >= 0 && ::write(g_server.file, h->body, h->body_len) ==
                                                       static_cast<ssize_t>(h->body_len);
        // A part that did not reach the file leaves a length that tells.
        g_server.fileLength += written ? h->body_len : 0;
    }
    if (final && g_server.file >= 0) {
        ::close(g_server.file);
        g_server.file = -1;
    }
}

int SrvPut(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* h) {
    if (std::unique_lock g(g_lock); !g_server.folder.empty()) {
        const std::string name = NameOf(h);
        if (!name.empty()) {
            g_server.putting = name;
        }
        PutIntoFile(name, final, h);
        const std::string done =
            "obex-server put " + g_server.putting + " " + std::to_string(g_server.fileLength);
        g.unlock();
        OBEX_FreeHeaders(h);
        GOEP_PutCnf(server, session, 0, nullptr);
        if (final) {
            agent::Emit(done);
        }
        return 0;
    }
    {
        std::lock_guard g(g_lock);
        const std::string name = NameOf(h);
        if (!name.empty()) {
            g_server.putting = name;
            g_server.incoming.clear();
        }
        AppendBody(g_server.incoming, h);
        if (final) {
            g_server.objects[g_server.putting] = std::move(g_server.incoming);
            g_server.incoming.clear();
        }
    }
    OBEX_FreeHeaders(h);
    GOEP_PutCnf(server, session, 0, nullptr);
    if (final) {
        // Reported after the answer went: the digest of a large object takes a while.
        std::lock_guard g(g_lock);
        const Bytes& stored = g_server.objects[g_server.putting];
        agent::Emit("obex-server put " + g_server.putting + " " + std::to_string(stored.size()) +
                    " " + Digest(stored));
    }
    return 0;
}

int SrvCreate(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
    {
        std::lock_guard g(g_lock);
        g_server.objects[NameOf(h)].clear();
    }
    OBEX_FreeHeaders(h);
    OBEX_CreateCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

int SrvDelete(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
    {
        std::lock_guard g(g_lock);
        g_server.objects.erase(NameOf(h));
    }
    OBEX_FreeHeaders(h);
    OBEX_DeleteCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

// The stored objects as an OBEX folder listing.
Bytes FolderListing() {
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
        "<folder-listing version=\"1.0\">\n";
    for (const auto& [name, data] : g_server.objects) {
        xml += "<file name=\"" + name + "\" size=\"" + std::to_string(data.size()) + "\"/>\n";
    }
    xml += "</folder-listing>\n";
    return Bytes(xml.begin(), xml.end());
}

bool IsFolderListing(const tOBEX_HEADERS* h) {
    return h != nullptr && OBEX_CompareTypeHeader(h, "x-obex/folder-listing") == 0;
}

int SrvGet(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, tOBEX_HEADERS* h) {
    std::lock_guard g(g_lock);
    const std::string name = NameOf(h);
    const bool listing = IsFolderListing(h);
    OBEX_FreeHeaders(h);
    if (listing || !name.empty()) {
        auto it = g_server.objects.find(name);
        if (!listing && it == g_server.objects.end()) {
            OBEX_GetCnf(server, session, OBEX_SUCCESS, RSP_NOT_FOUND, 1, nullptr);
            return 0;
        }
        g_server.giving = listing ? FolderListing() : it->second;
        g_server.sent = 0;
    }
    DWORD len = 0;
    BYTE* body = Chunk(g_server.giving, g_server.sent, &len);
    g_server.sent += len;
    const BYTE final = g_server.sent >= g_server.giving.size() ? 1 : 0;
    if (body == nullptr && len != 0) {
        OBEX_GetCnf(server, session, OBEX_ERR_RESOURCES, RSP_INTERNAL_SERVER_ERROR, 1, nullptr);
        return 0;
    }
    if (len == 0) {
        // An empty object: an empty End of Body.
        tOBEX_HEADERS* r = OBEX_AllocHeaders();
        if (r != nullptr) {
            r->flags = OBEX_HDR_END_BODY;
        }
        OBEX_GetCnf(server, session, OBEX_SUCCESS, RSP_OK, 1, r);
        return 0;
    }
    GOEP_GetCnf(server, session, body, len, final, final ? RSP_OK : RSP_CONTINUE, nullptr);
    return 0;
}

int SrvAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_AbortCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

int SrvClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    agent::Emit("obex-server close");
    OBEX_CloseCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

constexpr tOBEX_SERVER_CBACKS kServerCallbacks = {SrvOpen,   SrvSetpath, SrvPut,   SrvCreate,
                                                  SrvDelete, SrvGet,     SrvAbort, SrvClose};

// goep-server <scn> <target hex or -> <service name...>: registers the server and its record.
std::string ServerStart(const Args& a) {
    const BYTE scn = static_cast<BYTE>(agent::Num(a, 1));
    const std::string target_text = agent::Text(a, 2);
    static std::string name;
    name = agent::Rest(a, 3);
    Bytes target;
    if (target_text != "-") {
        target = agent::FromHex(target_text);
    }
    tOBEX_TARGET t{static_cast<DWORD>(target.size()), target.empty() ? nullptr : target.data()};
    tOBEX_HANDLE h = 0;
    const tOBEX_ERRORS err =
        OBEX_ServerRegister(1, target.empty() ? nullptr : &t, scn, &kServerCallbacks, &h);
    if (err != OBEX_SUCCESS) {
        throw agent::Failure{std::string("register ") + obex_error_name(err)};
    }
    g_server.handle = h;
    // The registration is taken up by the BTU task, which opens the listening port: the reply
    // waits for it, so a peer may connect as soon as it has the reply.
    BTU_WaitIdle();
    if (GOEP_RegisterWithSdp(
            {name.c_str(), &g_server.sdp_record, scn, kFileTransferUuid, 0x0100}) != 0) {
        throw agent::Failure{"sdp record"};
    }
    return std::to_string(g_server.sdp_record);
}
agent::Command server_start{"goep-server", ServerStart};

// goep-server-files <folder>: later puts are written into files of the folder; their put
// events give the name and the length that reached the file (goep-digest reads the file's digest).
std::string ServerFiles(const Args& a) {
    std::lock_guard g(g_lock);
    g_server.folder = agent::Text(a, 1);
    return "";
}
agent::Command server_files{"goep-server-files", ServerFiles};

std::string ServerStop(const Args&) {
    GOEP_DeregisterFromSdp(g_server.sdp_record);
    const tOBEX_ERRORS err = OBEX_ServerUnregister(g_server.handle);
    return obex_error_name(err);
}
agent::Command server_stop{"goep-server-stop", ServerStop};

// goep-sdp <scn> <name...>: one more file-transfer record; replies with its handle.
std::string SdpRecord(const Args& a) {
    const BYTE scn = static_cast<BYTE>(agent::Num(a, 1));
    const std::string name = agent::Rest(a, 2);
    DWORD handle = 0;
    if (GOEP_RegisterWithSdp({name.c_str(), &handle, scn, kFileTransferUuid, 0}) != 0) {
        throw agent::Failure{"sdp record"};
    }
    return std::to_string(handle);
}
agent::Command sdp_record{"goep-sdp", SdpRecord};

std::string SdpDelete(const Args& a) {
    if (GOEP_DeregisterFromSdp(static_cast<DWORD>(agent::Num(a, 1))) != 0) {
        throw agent::Failure{"not deleted"};
    }
    return "deleted";
}
agent::Command sdp_delete{"goep-sdp-delete", SdpDelete};

// goep-cod: the service-class field of the local class of device, in hex.
std::string DeviceClass(const Args&) {
    GapDevClass cod{};
    GAP_DeviceClassRead(&cod);
    return agent::Hex(&cod.service, sizeof cod.service);
}
agent::Command cod{"goep-cod", DeviceClass};

// ---------------------------------------------------------------------------------------------
// Service search: "goep-found <status> <scn> <name>" follows.

WORD g_searched = kFileTransferUuid;

void OnFound(WORD status, const SdpDiscoveryDb* db, void*) {
    int scn = 0;
    std::string name;
    if (const SdpDiscRecord* r = SDP_DbFindServiceUuid16(db, g_searched, nullptr)) {
        SdpProtocolElem e{};
        if (SDP_DbFindProtocolListElem(r, kRfcommUuid, &e) && e.numParams == 1) {
            scn = e.param;
        }
        if (const SdpDiscAttr* n = SDP_DbFindAttribute(r, SDP_ATTR_SERVICE_NAME)) {
            name.assign(reinterpret_cast<const char*>(n->value.bytes),
                        strnlen(reinterpret_cast<const char*>(n->value.bytes), n->Size()));
        }
    }
    agent::Emit("goep-found " + std::to_string(status) + " " + std::to_string(scn) + " " + name);
}

// goep-find <peer> [service class in hex]: searches the peer for that service (file transfer
// when none is given).
std::string Find(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    g_searched = a.size() > 2 ? static_cast<WORD>(std::stoul(agent::Text(a, 2), nullptr, 16))
                              : kFileTransferUuid;
    const tOBEX_ERRORS err = GOEP_ServiceSearch(peer, g_searched, 0, OnFound, nullptr);
    if (err != OBEX_SUCCESS) {
        throw agent::Failure{obex_error_name(err)};
    }
    return "searching";
}
agent::Command find{"goep-find", Find};

// ---------------------------------------------------------------------------------------------
// Client: one session; a PUT of a generated object or a GET collected in memory.

struct Client {
    tOBEX_HANDLE handle = 0;
    tOBEX_HANDLE session = 0;
    WORD mtu = kMinPacket;  // the server's packet size
    Bytes outgoing;
    size_t sent = 0;
    Bytes incoming;
    // The transfer under way ("put", "get" or none): a session that ends first ends it too.
    std::string transfer;
} g_client;

// The outcome of the transfer under way; g_lock held.
void EndTransfer(tOBEX_ERRORS err, DWORD rsp) {
    if (g_client.transfer == "put") {
        agent::Emit("obex-put " + std::to_string(err) + " " + std::to_string(rsp));
    } else if (g_client.transfer == "get") {
        agent::Emit("obex-get " + std::to_string(err) + " " + std::to_string(rsp) + " " +
                    std::to_string(g_client.incoming.size()) + " " + Digest(g_client.incoming));
    }
    g_client.transfer.clear();
}

// Sends the next part of the object being put (BTU task, from the put callback).
DWORD PutBodySize() {
    return std::max(g_client.mtu, kMinPacket) - kPacketOverhead;
}

tOBEX_ERRORS PutNext() {
    DWORD len = 0;
    BYTE* body = Chunk(g_client.outgoing, g_client.sent, &len, PutBodySize());
    if (body == nullptr && len != 0) {
        return OBEX_ERR_RESOURCES;
    }
    g_client.sent += len;
    const BYTE final = g_client.sent >= g_client.outgoing.size() ? 1 : 0;
    return GOEP_PutReq(g_client.handle, g_client.session, final, nullptr, body, len, nullptr);
}

DWORD CliOpen(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp, WORD mtu, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    {
        std::lock_guard g(g_lock);
        g_client.mtu = mtu;
    }
    agent::Emit("obex-open " + std::to_string(err) + " " + std::to_string(rsp) + " " +
                std::to_string(mtu));
    return 0;
}

DWORD CliSetpath(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    agent::Emit("obex-setpath " + std::to_string(err) + " " + std::to_string(rsp));
    return 0;
}

DWORD CliPut(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    std::lock_guard g(g_lock);
    if (err == OBEX_SUCCESS && rsp == RSP_CONTINUE && g_client.sent < g_client.outgoing.size()) {
        const tOBEX_ERRORS next = PutNext();
        if (next == OBEX_SUCCESS) {
            return 0;
        }
        err = next;
    }
    EndTransfer(err, rsp);
    return 0;
}

DWORD CliGet(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp, BYTE, tOBEX_HEADERS* h) {
    std::lock_guard g(g_lock);
    AppendBody(g_client.incoming, h);
    OBEX_FreeHeaders(h);
    if (err == OBEX_SUCCESS && rsp == RSP_CONTINUE) {
        const tOBEX_ERRORS next =
            GOEP_GetReq(g_client.handle, g_client.session, nullptr, nullptr, 1, nullptr);
        if (next == OBEX_SUCCESS) {
            return 0;
        }
        err = next;
    }
    EndTransfer(err, rsp);
    return 0;
}

DWORD CliAbort(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    agent::Emit("obex-abort " + std::to_string(err) + " " + std::to_string(rsp));
    return 0;
}

DWORD CliClose(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    {
        std::lock_guard g(g_lock);
        EndTransfer(err == OBEX_SUCCESS ? OBEX_ERR_CLOSED : err, rsp);
    }
    agent::Emit("obex-close " + std::to_string(err) + " " + std::to_string(rsp));
    return 0;
}

constexpr tOBEX_CLIENT_CBACKS kClientCallbacks = {CliOpen, CliSetpath, CliPut,
                                                  CliGet,  CliAbort,   CliClose};

// goep-connect <peer> <scn> <target hex or ->
std::string Connect(const Args& a) {
    BYTE peer[6];
    agent::Addr(a, 1, peer);
    const BYTE scn = static_cast<BYTE>(agent::Num(a, 2));
    const std::string target_text = agent::Text(a, 3);
    if (g_client.handle == 0 &&
        OBEX_ClientRegister(1, &kClientCallbacks, &g_client.handle) != OBEX_SUCCESS) {
        throw agent::Failure{"client register"};
    }
    tOBEX_HEADERS* h = nullptr;
    if (target_text != "-") {
        const Bytes target = agent::FromHex(target_text);
        h = OBEX_AllocHeaders();
        BYTE* data = OBEX_GetBuf(static_cast<WORD>(target.size()));
        if (h == nullptr || data == nullptr) {
            OBEX_FreeHeaders(h);
            OBEX_FreeBuf(data);
            throw agent::Failure{"no buffers"};
        }
        std::memcpy(data, target.data(), target.size());
        h->flags = OBEX_HDR_TARGET;
        h->target_count = 1;
        h->targets[0] = {static_cast<DWORD>(target.size()), data};
    }
    const tOBEX_ERRORS err = GOEP_OpenReq(g_client.handle, &g_client.session, scn, peer, h);
    if (err != OBEX_SUCCESS) {
        throw agent::Failure{obex_error_name(err)};
    }
    return std::to_string(g_client.session);
}
agent::Command connect{"goep-connect", Connect};

// goep-put <name> <size> <seed>: replies with the object's digest; "obex-put" follows.
std::string Put(const Args& a) {
    const std::string name = agent::Text(a, 1);
    const size_t size = agent::Num(a, 2);
    const uint32_t seed = static_cast<uint32_t>(agent::Num(a, 3));
    Bytes object = Generate(size, seed);
    const std::string digest = Digest(object);
    DWORD len = 0;
    BYTE* body = nullptr;
    BYTE final = 0;
    {
        std::lock_guard g(g_lock);
        g_client.transfer = "put";
        g_client.outgoing = std::move(object);
        g_client.sent = 0;
        body = Chunk(g_client.outgoing, 0, &len, PutBodySize());
        g_client.sent = len;
        final = g_client.sent >= g_client.outgoing.size() ? 1 : 0;
    }
    if (body == nullptr && len != 0) {
        throw agent::Failure{"no buffers"};
    }
    const tOBEX_ERRORS err =
        GOEP_PutReq(g_client.handle, g_client.session, final, WideName(name), body, len, nullptr);
    if (err != OBEX_SUCCESS) {
        std::lock_guard g(g_lock);
        g_client.transfer.clear();
        throw agent::Failure{obex_error_name(err)};
    }
    return std::to_string(size) + " " + digest;
}
agent::Command put{"goep-put", Put};

Bytes ReadAll(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        throw agent::Failure{"cannot read " + path};
    }
    Bytes data;
    BYTE buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + n);
    }
    std::fclose(f);
    return data;
}

// goep-digest <path>: the digest of a local file, as the put events give it.
std::string FileDigest(const Args& a) {
    return Digest(ReadAll(agent::Text(a, 1)));
}
agent::Command digest{"goep-digest", FileDigest};

// goep-put-file <name> <path>: puts the file's bytes under the name; "obex-put" follows.
std::string PutFile(const Args& a) {
    const std::string name = agent::Text(a, 1);
    const std::string path = agent::Text(a, 2);
    Bytes data = ReadAll(path);
    DWORD len = 0;
    BYTE* body = nullptr;
    BYTE final = 0;
    {
        std::lock_guard g(g_lock);
        g_client.transfer = "put";
        g_client.outgoing = std::move(data);
        body = Chunk(g_client.outgoing, 0, &len, PutBodySize());
        g_client.sent = len;
        final = g_client.sent >= g_client.outgoing.size() ? 1 : 0;
    }
    // The object's length goes first, as file-transfer clients send it.
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    if (h == nullptr) {
        throw agent::Failure{"no buffers"};
    }
    h->flags = OBEX_HDR_LENGTH;
    h->length = static_cast<DWORD>(g_client.outgoing.size());
    const tOBEX_ERRORS err =
        GOEP_PutReq(g_client.handle, g_client.session, final, WideName(name), body, len, h);
    if (err != OBEX_SUCCESS) {
        std::lock_guard g(g_lock);
        g_client.transfer.clear();
        throw agent::Failure{obex_error_name(err)};
    }
    return std::to_string(g_client.outgoing.size());
}
agent::Command put_file{"goep-put-file", PutFile};

// goep-get <name>: "obex-get <err> <rsp> <length> <digest>" follows.
std::string Get(const Args& a) {
    const std::string name = agent::Text(a, 1);
    {
        std::lock_guard g(g_lock);
        g_client.transfer = "get";
        g_client.incoming.clear();
    }
    const tOBEX_ERRORS err =
        GOEP_GetReq(g_client.handle, g_client.session, WideName(name), nullptr, 1, nullptr);
    if (err != OBEX_SUCCESS) {
        std::lock_guard g(g_lock);
        g_client.transfer.clear();
        throw agent::Failure{obex_error_name(err)};
    }
    return "started";
}
agent::Command get{"goep-get", Get};

std::string Disconnect(const Args&) {
    const tOBEX_ERRORS err = OBEX_CloseReq(g_client.handle, g_client.session, nullptr);
    if (err != OBEX_SUCCESS) {
        throw agent::Failure{obex_error_name(err)};
    }
    return "started";
}
agent::Command disconnect{"goep-disconnect", Disconnect};

}  // namespace
