#include "printing/bpp_ref_client.h"

#include "drivers/interface/service_class.h"
#include "printing/bpp_files.h"
#include "printing/bpp_print_program.h"
#include "stack/btm/btm_requests.h"
#include "stack/obex/obex_capi.h"
#include "stack/obex/obex_headers.h"
#include "stack/obex/obex_trace.h"
#include "win32/codepage.h"
#include "win32/handle.h"
#include "win32/sync.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// The OBEX target of the printer's referenced-objects service.
constexpr std::array<uint8_t, 16> kReferencedObjects =
    BaseUuidBytes(UUID_DIRECT_PRINTING_REFERENCED_OBJECTS);
constexpr char kReferencedObjectType[] = "x-obex/referencedobject";
constexpr WORD kDefaultMtu = 0x3FC4;
constexpr DWORD kWaitMs = 60000;
constexpr DWORD kSecurityId = 28;
constexpr WORD kPsmRfcomm = 3;
constexpr DWORD kMxRfcomm = 3;
constexpr BYTE kAppParamOffset = 1, kAppParamCount = 2;
constexpr DWORD kWrongEvent = 2;

enum Phase : DWORD { kStarting, kLookup, kConnecting, kFetching };

struct Client {
    uintptr_t token = 0;
    BYTE peer[6] = {};
    std::string folder;
    std::string document;
    std::vector<std::string> refs;
    std::optional<BppPrintTicket> ticket;
    HANDLE event = nullptr;
    // Written by the callbacks (BTU task, SDP thread) before the event is signalled, read by the
    // client's thread after its wait.
    std::atomic<DWORD> phase{kStarting};
    std::atomic<BYTE> scn{0};
    std::atomic<WORD> mtu{kDefaultMtu};
    std::atomic<DWORD> result{0};
    std::atomic<DWORD> lastResponse{0};
    std::atomic<bool> objectDone{false};
    std::atomic<DWORD> objectOffset{0};
    tOBEX_HANDLE client = 0;
    tOBEX_HANDLE session = 0;
    FILE* file = nullptr;
};

std::mutex g_slotsLock;  // guards the slot table; nothing is called under it
std::array<Client*, kBppMaxDownloads> g_slots{};
uintptr_t g_nextToken = 0;
std::atomic<BppReferenceLookup> g_lookup{nullptr};

// Runs `work` on the client of an OBEX client handle (or of a search token) under the slot
// lock, so that the client cannot go while a callback touches it; 2 when there is none.
template <typename Match, typename Work>
DWORD WithClient(Match match, Work work) {
    std::lock_guard l(g_slotsLock);
    for (Client* c : g_slots)
        if (c && match(*c)) {
            work(*c);
            SetEvent(c->event);
            return c->result.load();
        }
    return kWrongEvent;
}

// Records a callback's outcome: a callback that does not fit the phase is an error.
void Note(Client& c, DWORD expectedPhase, tOBEX_ERRORS err, DWORD rsp) {
    c.lastResponse = rsp;
    if (err != OBEX_SUCCESS)
        c.result = err;
    else if (c.phase != expectedPhase)
        c.result = kWrongEvent;
}

DWORD OnOpen(tOBEX_HANDLE client, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp, WORD mtu,
             tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_TRACE(4, "BPP: ClientOpenCB: obex_errors=%d, rsp_code=%u tx_mtu=%d",
               static_cast<int>(err), rsp, mtu);
    return WithClient([client](const Client& c) { return c.client == client; },
                      [&](Client& c) {
                          Note(c, kConnecting, err, rsp);
                          if (err == OBEX_SUCCESS && (rsp & 0x7F) != 0x20)
                              c.result = kWrongEvent;
                          if (c.phase == kConnecting)
                              c.mtu = static_cast<WORD>(mtu > 64 ? mtu - 32 : 32);
                      });
}

DWORD OnGet(tOBEX_HANDLE client, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp, BYTE final,
            tOBEX_HEADERS* h) {
    OBEX_TRACE(4, "BPP: ClientGetCB: obex_errors=%d, rsp_code=%u, final=%d",
               static_cast<int>(err), rsp, final);
    const DWORD r = WithClient([client](const Client& c) { return c.client == client; },
                               [&](Client& c) {
                                   Note(c, kFetching, err, rsp);
                                   if (c.result != 0 || c.phase != kFetching)
                                       return;
                                   const bool hasBody =
                                       h && (h->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY));
                                   const DWORD n = hasBody && h->body ? h->body_len : 0;
                                   if (n == 0) {
                                       c.objectDone = true;  // an empty body ends the object
                                   } else if (c.file &&
                                              std::fwrite(h->body, 1, n, c.file) == n) {
                                       c.objectOffset += n;
                                   } else {
                                       c.result = kWrongEvent;
                                   }
                               });
    OBEX_FreeHeaders(h);
    return r;
}

DWORD OnClose(tOBEX_HANDLE client, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_TRACE(4, "BPP: ClientCloseCB: obex_errors=%d, rsp_code=%u", static_cast<int>(err), rsp);
    return WithClient([client](const Client& c) { return c.client == client; },
                      [&](Client& c) {
                          // The sender went away: whatever the thread waits for fails.
                          c.result = err != OBEX_SUCCESS ? static_cast<DWORD>(err) : kWrongEvent;
                      });
}

DWORD OnWrong(tOBEX_HANDLE client, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_TRACE(1, "BPP: ClientWrongCB: obex_errors=%d, rsp_code=%u", static_cast<int>(err), rsp);
    return WithClient([client](const Client& c) { return c.client == client; },
                      [&](Client& c) { Note(c, ~0u, err, rsp); });
}

const tOBEX_CLIENT_CBACKS kCallbacks = {OnOpen, OnWrong, OnWrong, OnGet, OnWrong, OnClose};

bool Wait(Client& c) {
    return WaitForSingleObject(c.event, kWaitMs) == WAIT_OBJECT_0;
}

BYTE* Copy(const void* data, size_t n) {
    BYTE* buf = OBEX_GetBuf(static_cast<WORD>(n));
    if (buf)
        std::memcpy(buf, data, n);
    return buf;
}

void Put32(BYTE* out, DWORD v) {
    out[0] = static_cast<BYTE>(v >> 24);
    out[1] = static_cast<BYTE>(v >> 16);
    out[2] = static_cast<BYTE>(v >> 8);
    out[3] = static_cast<BYTE>(v);
}

// The GET of the next piece of an object: Name, Type, Offset and Count.
tOBEX_HEADERS* PieceRequest(const std::string& ref, DWORD offset, WORD count) {
    std::u16string name(ref.size() + 1, u'\0');
    const int units = MultiByteToWideChar(CP_UTF8, 0, ref.c_str(), -1, name.data(),
                                          static_cast<int>(name.size()));
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    if (!h || units <= 0) {
        OBEX_FreeHeaders(h);
        return nullptr;
    }
    BYTE offsetBytes[4], countBytes[4];
    Put32(offsetBytes, offset);
    Put32(countBytes, count);
    h->name = reinterpret_cast<WCHAR*>(Copy(name.data(), units * sizeof(char16_t)));
    h->name_len = static_cast<DWORD>(units);
    h->type = Copy(kReferencedObjectType, sizeof kReferencedObjectType);
    h->type_len = sizeof kReferencedObjectType;
    h->app_params[0] = {kAppParamOffset, 4, Copy(offsetBytes, 4)};
    h->app_params[1] = {kAppParamCount, 4, Copy(countBytes, 4)};
    h->app_param_count = 2;
    h->flags = OBEX_HDR_NAME | OBEX_HDR_TYPE | OBEX_HDR_APP_PARAMS;
    if (!h->name || !h->type || !h->app_params[0].data || !h->app_params[1].data) {
        OBEX_FreeHeaders(h);
        return nullptr;
    }
    return h;
}

bool FetchObject(Client& c, const std::string& ref) {
    const std::optional<std::string> path = BppReferencePath(c.folder, ref);
    if (!path) {
        // A name that would leave the document's folder is not fetched; the document prints
        // without it.
        OBEX_TRACE(1, "BPP: referenced object %s is not fetched", ref.c_str());
        return true;
    }
    if (BppCreateFileAndDirectory(*path) != 0)
        return false;
    c.file = std::fopen(path->c_str(), "wb");
    if (!c.file)
        return false;
    c.objectOffset = 0;
    c.objectDone = false;
    bool ok = true;
    while (ok && !c.objectDone) {
        if (c.objectOffset > kBppMaxObjectBytes) {
            OBEX_TRACE(1, "BPP: referenced object %s is over %u bytes", ref.c_str(),
                       kBppMaxObjectBytes);
            ok = false;
            break;
        }
        tOBEX_HEADERS* h = PieceRequest(ref, c.objectOffset, c.mtu);
        ok = h && OBEX_GetReq(c.client, c.session, 1, h) == OBEX_SUCCESS && Wait(c) &&
             c.result == 0;
    }
    std::fclose(c.file);
    c.file = nullptr;
    if (!ok)
        std::remove(path->c_str());
    return ok;
}

bool Download(Client& c) {
    if (OBEX_ClientRegister(1, &kCallbacks, &c.client) != OBEX_SUCCESS)
        return false;
    c.phase = kLookup;
    const BppReferenceLookup lookup = g_lookup.load();
    if (!lookup || !lookup(c.peer, reinterpret_cast<void*>(c.token)) || !Wait(c) || c.scn == 0)
        return false;
    BTM_SetSecurityLevel(1, "BPP Reference", kSecurityId, 0, kPsmRfcomm, kMxRfcomm, c.scn);
    c.phase = kConnecting;
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    BYTE* target = h ? Copy(kReferencedObjects.data(), kReferencedObjects.size()) : nullptr;
    if (!target) {
        OBEX_FreeHeaders(h);
        return false;
    }
    h->flags = OBEX_HDR_TARGET;
    h->target_count = 1;
    h->targets[0] = {static_cast<DWORD>(kReferencedObjects.size()), target};
    if (OBEX_OpenReq(c.client, c.scn, c.peer, c.mtu, h, &c.session) != OBEX_SUCCESS || !Wait(c) ||
        c.result != 0)
        return false;
    c.phase = kFetching;
    for (const std::string& ref : c.refs)
        if (!FetchObject(c, ref))
            return false;
    return true;
}

void Release(Client* c) {
    {
        std::lock_guard l(g_slotsLock);
        for (Client*& slot : g_slots)
            if (slot == c)
                slot = nullptr;
    }
    if (c->client)
        OBEX_ClientUnregister(c->client);
    if (c->file)
        std::fclose(c->file);
    CloseHandle(c->event);
    delete c;
}

void ObjectsThread(Client* c) {
    const bool fetched = Download(*c);
    OBEX_TRACE(fetched ? 4 : 1, fetched ? "CBppClntApi::objectsThread OK"
                                        : "CBppClntApi::objectsThread failed on line %d. error=%u",
               1, c->result.load());
    // The document is printed only when every object it references has arrived.
    if (fetched)
        BppPrintDocument(c->document, c->ticket ? &*c->ticket : nullptr);
    Release(c);
}

}  // namespace

void BppSetReferenceLookup(BppReferenceLookup lookup) {
    g_lookup.store(lookup);
}

void BppReferenceChannelFound(void* token, BYTE scn) {
    const uintptr_t t = reinterpret_cast<uintptr_t>(token);
    WithClient([t](const Client& c) { return c.token == t; },
               [scn](Client& c) {
                   if (c.phase == kLookup)
                       c.scn = scn;
               });
}

bool BppStartReferencedObjects(const BYTE* peer, const std::string& folder,
                               const std::string& document, std::vector<std::string> refs,
                               const BppPrintTicket* ticket) {
    if (refs.size() > kBppMaxReferences) {
        OBEX_TRACE(1, "BPP: a document with %zu referenced objects is refused", refs.size());
        return false;
    }
    auto* c = new Client;
    std::memcpy(c->peer, peer, sizeof c->peer);
    c->folder = folder;
    c->document = document;
    c->refs = std::move(refs);
    if (ticket)
        c->ticket = *ticket;
    c->event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    {
        std::lock_guard l(g_slotsLock);
        Client** free = nullptr;
        for (Client*& slot : g_slots)
            if (!slot && !free)
                free = &slot;
        if (!free) {
            CloseHandle(c->event);
            delete c;
            return false;
        }
        c->token = ++g_nextToken;
        *free = c;
    }
    try {
        std::thread(ObjectsThread, c).detach();
    } catch (const std::system_error&) {
        Release(c);
        return false;
    }
    return true;
}
