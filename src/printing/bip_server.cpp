#include "printing/bip_server.h"

#include "config/service_cfg.h"
#include "obexapps/bt_file.h"
#include "obexapps/obex_incoming_file.h"
#include "obexapps/obex_peer_names.h"
#include "platform/process_globals.h"
#include "printing/image_types.h"
#include "stack/obex/obex_trace.h"
#include "win32/codepage.h"
#include "win32/home.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>

const char kBipImagingCapabilities[] =
    "<imaging-capabilities version=\"1.0\">"
    "<image-formats encoding=\"JPEG\" pixel=\"0*0-65535*65535\" maxsize=\"2758320\" />"
    "<image-formats encoding=\"BMP\" pixel=\"0*0-65535*65535\" maxsize=\"2758320\" />"
    "<image-formats encoding=\"GIF\" pixel=\"0*0-65535*65535\" maxsize=\"2758320\" />"
    "<image-formats encoding=\"PNG\" pixel=\"0*0-65535*65535\" maxsize=\"2758320\" />"
    "</imaging-capabilities>";
static_assert(sizeof kBipImagingCapabilities - 1 == kBipImagingCapabilitiesSize);

namespace {

constexpr BYTE kImagePushTarget[16] = {0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7,
                                       0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE, 0x8E};
constexpr char kTypeCapabilities[] = "x-bt/img-capabilities";
constexpr char kTypeImage[] = "x-bt/img-img";
constexpr BYTE kHeaderImageDescriptor = 0x71;
constexpr BYTE kHeaderImageHandle = 0x30;
constexpr char16_t kImageHandle[] = u"1000001";
constexpr WORD kDefaultSendSize = 0x3FC4;
constexpr WORD kOurMtu = 0x4000;
constexpr size_t kNameChars = kBtMaxPathChars;

const char* const kStateNames[] = {
    "BIP Service Stopped", "BIP Closed",          "BIP Open Pending",   "BIP Open",
    "BIP Get Pending",     "BIP Get",             "BIP Get Done Pending",
    "BIP Put Pending",     "BIP Put Empty Pending", "BIP Put",          "BIP Put Done Pending",
    "BIP Close Pending",   "BIP Printing"};

struct BipSession : ObexServerSession {
    ObexIncomingFile file;
    DWORD objectLength;
    DWORD bytesWritten;
    DWORD blocksWritten;
    DWORD capabilitiesOffset;
    WCHAR filePath[kBtMaxPathChars + 1];
    WCHAR objectName[kNameChars + 1];
};

void Apply(ObexServerSession& s, DWORD event, DWORD result, const WCHAR* text);
void Release(ObexServerSession& s);
const WCHAR* RootOf(const ObexServerSession& s);
void Entered(ObexServerSession& s, DWORD previous);

constexpr ObexAnswerRoute kRoutes[] = {{kBipOpenPending, kBipEvtConnect},
                                       {kBipGetPending, kBipEvtGet},
                                       {kBipPutPending, kBipEvtPut},
                                       {kBipPutEmptyPending, kBipEvtPut},
                                       {kBipClosePending, kBipEvtDisconnect}};
constexpr DWORD kNotices[] = {kBipEvtGetDone, kBipEvtPutDone};
constexpr DWORD kQuietStates[] = {kBipGetDonePending, kBipPutDonePending};

const ObexServerDescription kDescription = {
    "BIP:  ",    "BIP Server: ", kStateNames, "BIP Unknown State", kBipClosed, kBipOpenPending,
    kBipOpen,    kBipEvtDisconnect, kObexNoEvent, kRoutes,  kNotices,   kQuietStates,
    Apply,       Release,        RootOf,      Entered};

// Both flavours share one callback table, so one gate keeps their registrations and closes apart
// from the engine's callbacks and the late answers.
ObexCallbackGate g_gate;

// One flavour: its registration and its one session.
struct BipBlock {
    explicit BipBlock(BOOL print) : printServer(print) {}
    const BOOL printServer;
    DWORD serverHandle = 0;  // the flavour number while registering, then the OBEX handle
    BYTE scn = 0;
    BYTE uniqueNames = 0;
    WORD sendSize = kDefaultSendSize;
    WCHAR defaultFolder[kBtMaxPathChars + 1] = {};
    WCHAR transferFolder[kBtMaxPathChars + 1] = {};
    ObexServerCore<BipSession, 1> core{kDescription, g_gate};
};

BipBlock g_push(FALSE);
BipBlock g_print(TRUE);
std::atomic<const BipServiceHooks*> g_hooks{nullptr};

BipBlock& BlockOf(BOOL printServer) { return printServer ? g_print : g_push; }

BipBlock& BlockOfServer(tOBEX_HANDLE server) {
    return server != 0 && server == g_push.serverHandle ? g_push : g_print;
}

BipBlock& BlockOf(const ObexServerSession& s) {
    return &s == &g_push.core.Sessions()[0] ? g_push : g_print;
}

BipSession& Of(ObexServerSession& s) { return static_cast<BipSession&>(s); }

std::string Narrow(const WCHAR* wide) {
    char out[4 * kBtMaxPathChars + 4] = {};
    WideCharToMultiByte(AnsiCodePage, 0, wide, -1, out, sizeof out, nullptr, nullptr);
    return out;
}

void Widen(const char* ansi, WCHAR* out, size_t units) {
    out[0] = 0;
    if (ansi && ansi[0])
        MultiByteToWideChar(AnsiCodePage, 0, ansi, -1, out, static_cast<int>(units));
    out[units - 1] = 0;
}

size_t WideLength(const WCHAR* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

void WideCopy(WCHAR* out, const WCHAR* in, size_t units) {
    size_t n = std::min(WideLength(in), units - 1);
    std::copy(in, in + n, out);
    out[n] = 0;
}

void DropTrailingSeparator(WCHAR* path) {
    const size_t n = WideLength(path);
    if (n > 1 && (path[n - 1] == u'\\' || path[n - 1] == u'/'))
        path[n - 1] = 0;
}

// Whether the Type header is the text, with or without its terminating zero.
bool TypeIs(const tOBEX_HEADERS* h, const char* text) {
    const size_t n = std::strlen(text);
    if (!(h->flags & OBEX_HDR_TYPE) || !h->type || (h->type_len != n && h->type_len != n + 1))
        return false;
    if (std::memcmp(h->type, text, n) != 0)
        return false;
    return h->type_len == n || h->type[n] == 0;
}

// The last component of a pushed name: whatever path the peer put in front of it is dropped.
std::u16string BaseName(const WCHAR* name, DWORD units) {
    std::u16string text(name, name + units);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    const size_t slash = text.find_last_of(u"/\\:");
    return slash == std::u16string::npos ? text : text.substr(slash + 1);
}

// ---- Session resources and forced ends -------------------------------------------------------

void Release(ObexServerSession& s) {
    BipSession& b = Of(s);
    {
        BtFileRoot confine(RootOf(s));
        b.file.Discard();  // a partly received image is deleted
    }
    b.bytesWritten = 0;
    b.objectLength = 0;
}

const WCHAR* RootOf(const ObexServerSession& s) {
    const BipBlock& block = BlockOf(s);
    return block.transferFolder[0] ? block.transferFolder : nullptr;
}

void Entered(ObexServerSession& s, DWORD) {
    BipBlock& block = BlockOf(s);
    const BipServiceHooks* hooks = g_hooks.load();
    if (s.state != kBipPrinting || !hooks || !hooks->printFile)
        return;
    BipSession& b = Of(s);
    char path[4 * kBtMaxPathChars + 4];
    if (BtWideToUtf8Path(b.filePath, path, sizeof path))
        hooks->printFile(path, Narrow(b.objectName).c_str());
    (void)block;
}

void SessionOpen(BOOL print, WORD index, const BYTE* peer, WORD port) {
    const BipServiceHooks* hooks = g_hooks.load();
    if (hooks && hooks->sessionOpen)
        hooks->sessionOpen(index, peer, port, print);
}

void SessionClose(BOOL print, WORD index) {
    const BipServiceHooks* hooks = g_hooks.load();
    if (hooks && hooks->sessionClose)
        hooks->sessionClose(index, print);
}

const ObexServiceNotices kPushNotices = {
    [](WORD index, const BYTE* peer, const char*, const BYTE*, WORD port) {
        SessionOpen(FALSE, index, peer, port);
    },
    [](WORD index) { SessionClose(FALSE, index); }};
const ObexServiceNotices kPrintNotices = {
    [](WORD index, const BYTE* peer, const char*, const BYTE*, WORD port) {
        SessionOpen(TRUE, index, peer, port);
    },
    [](WORD index) { SessionClose(TRUE, index); }};

// ---- Connect ---------------------------------------------------------------------------------

void ChooseFolder(BipBlock& block) {
    if (!block.printServer) {
        CBTBIPServiceCfg imaging;
        if (imaging.Read() == 0)
            Widen(imaging.m_inboxDirectory, block.defaultFolder, kBtMaxPathChars + 1);
        if (!block.defaultFolder[0]) {
            CBTFTPServiceCfg ftp;
            if (ftp.Read() == 0)
                Widen(ftp.m_root, block.defaultFolder, kBtMaxPathChars + 1);
        }
    }
    if (!block.defaultFolder[0]) {
        // The instance's own folder, never a shared one.
        const std::string folder =
            MorvaneHomeDir() + (block.printServer ? "/imaging-print" : "/imaging");
        BYTE category = 0;
        WCHAR wide[kBtMaxPathChars + 1];
        Widen(folder.c_str(), wide, kBtMaxPathChars + 1);
        if (!btFolderExists(wide))
            btCreateFolder(wide, &category);
        WideCopy(block.defaultFolder, wide, kBtMaxPathChars + 1);
    }
}

void ConnectAuthorization(BipBlock& block, BipSession& s, DWORD result, const WCHAR* path) {
    if (result == DENIED) {
        block.core.EndSession(s, "Open Authorization Denied", OBEX_FAIL, RSP_SERVICE_UNAVAILABLE,
                              nullptr);
        return;
    }
    if (result != AUTHORIZED)
        return;
    block.core.SetState(s, kBipOpen, "Open Authorization");
    ChooseFolder(block);
    WideCopy(block.transferFolder, path && path[0] ? path : block.defaultFolder,
             kBtMaxPathChars + 1);
    DropTrailingSeparator(block.transferFolder);
    s.file.Discard();
    s.filePath[0] = s.objectName[0] = 0;
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    BYTE* who = h ? OBEX_GetBuf(sizeof kImagePushTarget) : nullptr;
    if (who) {
        std::memcpy(who, kImagePushTarget, sizeof kImagePushTarget);
        h->flags |= OBEX_HDR_WHO;
        h->who = who;
        h->who_len = sizeof kImagePushTarget;
    }
    if (OBEX_OpenCnf(block.serverHandle, s.handle, OBEX_SUCCESS, RSP_OK, kOurMtu, h) !=
        OBEX_SUCCESS)
        block.core.ForceClose(s, ObexForcedEnd::kAnswerPeerAndTellApp);
}

int OnOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD mtu, tOBEX_HEADERS* headers) {
    BipBlock& block = BlockOfServer(server);
    const bool target = headers && (headers->flags & OBEX_HDR_TARGET) &&
                        headers->target_count >= 1 && headers->targets[0].data &&
                        headers->targets[0].len == sizeof kImagePushTarget &&
                        std::memcmp(headers->targets[0].data, kImagePushTarget,
                                    sizeof kImagePushTarget) == 0;
    OBEX_FreeHeaders(headers);
    if (block.core.Sessions()[0].inUse) {
        OBEX_OpenCnf(server, session, OBEX_FAIL, RSP_SERVICE_UNAVAILABLE, 0, nullptr);
        return 0;
    }
    if (!block.core.IsOpen()) {
        OBEX_TRACE(1, "BIP Server: state transition error on connect");
        OBEX_OpenCnf(server, session, OBEX_FAIL, RSP_NOT_IMPLEMENTED, 0, nullptr);
        return 0;
    }
    if (!target) {
        OBEX_OpenCnf(server, session, OBEX_FAIL, RSP_FORBIDDEN, 0, nullptr);
        return 0;
    }
    BipSession* s = block.core.Claim(session);
    if (!s) {
        OBEX_OpenCnf(server, session, OBEX_FAIL, RSP_SERVICE_UNAVAILABLE, 0, nullptr);
        return 0;
    }
    block.core.BeginSession(*s, session);
    s->state = kBipClosed;
    block.sendSize = static_cast<WORD>(mtu > 64 ? mtu - 32 : 32);
    s->capabilitiesOffset = 0;
    block.core.Ask(*s, kBipOpenPending, "Open Indication", kBipEvtConnect, nullptr);
    return 0;
}

// ---- GET: the imaging capabilities -------------------------------------------------------------

void EndGet(BipBlock& block, BipSession& s, BYTE response) {
    const tOBEX_HANDLE session = s.handle;
    Release(s);
    block.core.SetState(s, kBipOpen, "Abnormal GET Termination");
    block.core.CallApp(s, kBipEvtGetDone, nullptr);
    if (OBEX_GetCnf(block.serverHandle, session, OBEX_FAIL, response, 1, nullptr) != OBEX_SUCCESS)
        block.core.ForceClose(s, ObexForcedEnd::kTellApp);
}

void SendNextPart(BipBlock& block, BipSession& s) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    const DWORD left = kBipImagingCapabilitiesSize - s.capabilitiesOffset;
    const DWORD part = std::min<DWORD>(left, block.sendSize);
    BYTE* body = h ? OBEX_GetBuf(static_cast<WORD>(part)) : nullptr;
    if (!body) {
        OBEX_FreeHeaders(h);
        EndGet(block, s, RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    std::memcpy(body, kBipImagingCapabilities + s.capabilitiesOffset, part);
    s.capabilitiesOffset += part;
    h->body = body;
    h->body_len = part;
    const tOBEX_HANDLE session = s.handle;
    tOBEX_ERRORS sent;
    if (part == left) {
        h->flags |= OBEX_HDR_END_BODY;
        s.capabilitiesOffset = 0;
        block.core.SetState(s, kBipGetDonePending, "EOF");
        block.core.CallApp(s, kBipEvtGetDone, nullptr);
        block.core.SetState(s, kBipOpen, "Get Done");
        sent = OBEX_GetCnf(block.serverHandle, session, OBEX_SUCCESS, RSP_OK, 1, h);
    } else {
        h->flags |= OBEX_HDR_BODY;
        sent = OBEX_GetCnf(block.serverHandle, session, OBEX_SUCCESS, RSP_CONTINUE, 1, h);
    }
    if (sent != OBEX_SUCCESS)
        block.core.ForceClose(s, ObexForcedEnd::kTellApp);
}

void GetAuthorization(BipBlock& block, BipSession& s, DWORD result) {
    if (result == AUTHORIZED) {
        block.core.SetState(s, kBipGet, "GET Authorization");
        SendNextPart(block, s);
    } else if (result == DENIED) {
        EndGet(block, s, RSP_FORBIDDEN);
    }
}

int OnGet(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, tOBEX_HEADERS* headers) {
    BipBlock& block = BlockOfServer(server);
    BipSession* s = block.core.Find(server, session);
    if (!s) {
        OBEX_FreeHeaders(headers);
        OBEX_CloseCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, nullptr);
        return 0;
    }
    const bool capabilities = headers && TypeIs(headers, kTypeCapabilities);
    OBEX_FreeHeaders(headers);
    switch (s->state) {
        case kBipOpen:
            s->capabilitiesOffset = 0;
            Release(*s);
            if (!capabilities) {
                OBEX_GetCnf(server, session, OBEX_FAIL, RSP_PRECONDITION_FAILED, 1, nullptr);
                return 0;
            }
            block.core.Ask(*s, kBipGetPending, "GET Indication", kBipEvtGet, s->filePath);
            return 0;
        case kBipGet:
            SendNextPart(block, *s);
            return 0;
        default:
            OBEX_TRACE(1, "BIP Server: Unexpected GET request received");
            block.core.ForceClose(*s, ObexForcedEnd::kAnswerPeerAndTellApp);
            return 0;
    }
}

// ---- PUT: an image -----------------------------------------------------------------------------

void EndPut(BipBlock& block, BipSession& s, BYTE response) {
    const tOBEX_HANDLE session = s.handle;
    Release(s);
    block.core.SetState(s, kBipOpen, "Abnormal PUT Termination");
    OBEX_FreeHeaders(s.pendingHeaders);
    s.pendingHeaders = nullptr;
    block.core.CallApp(s, kBipEvtPutDone, s.filePath);
    if (OBEX_PutCnf(block.serverHandle, session, OBEX_FAIL, response, nullptr) != OBEX_SUCCESS)
        block.core.ForceClose(s, ObexForcedEnd::kTellApp);
}

// The first free numbered name: photo.jpg gives photo_2.jpg, then photo_3.jpg, up to _99.
bool MakeUniqueName(BipSession& s) {
    const std::u16string path(s.filePath);
    if (path.size() > kBtMaxPathChars - 3)
        return false;
    const size_t dot = path.find_last_of(u'.');
    const size_t slash = path.find_last_of(u"\\/");
    const bool hasExtension = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
    const std::u16string base = hasExtension ? path.substr(0, dot) : path;
    const std::u16string extension = hasExtension ? path.substr(dot) : std::u16string();
    for (int n = 2; n <= 99; ++n) {
        std::u16string candidate = base + u"_";
        for (char c : std::to_string(n))
            candidate += static_cast<char16_t>(c);
        candidate += extension;
        if (candidate.size() > kBtMaxPathChars)
            return false;
        if (!btFileExists(candidate.c_str())) {
            WideCopy(s.filePath, candidate.c_str(), kBtMaxPathChars + 1);
            return true;
        }
    }
    return false;
}

void WriteHeld(BipBlock& block, BipSession& s) {
    tOBEX_HEADERS* h = std::exchange(s.pendingHeaders, nullptr);
    const bool final = s.pendingFinal != 0;
    if (h && (h->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) && h->body_len > 0 && h->body) {
        if (s.bytesWritten + h->body_len > kBipMaxImageSize) {
            OBEX_TRACE(1, "BIP Server: image larger than %u bytes refused",
                       static_cast<unsigned>(kBipMaxImageSize));
            OBEX_FreeHeaders(h);
            EndPut(block, s, RSP_REQUESTED_ENTITY_TOO_LARGE);
            return;
        }
        BtFileRoot confine(RootOf(s));
        if (!s.file.IsOpen() || !s.file.Write(h->body, h->body_len)) {
            OBEX_TRACE(1, "BIP Server: File Write Failed");
            OBEX_FreeHeaders(h);
            EndPut(block, s, RSP_DATABASE_FULL);
            return;
        }
        s.bytesWritten += h->body_len;
        ++s.blocksWritten;
    }
    OBEX_FreeHeaders(h);
    if (!final) {
        if (OBEX_PutCnf(block.serverHandle, s.handle, OBEX_SUCCESS, RSP_CONTINUE, nullptr) !=
            OBEX_SUCCESS)
            block.core.ForceClose(s, ObexForcedEnd::kTellApp);
        return;
    }
    {
        BtFileRoot confine(RootOf(s));
        BYTE category = 0;
        if (!s.file.Commit(s.filePath, false, &category)) {
            OBEX_TRACE(1, "BIP Server: Cannot store PUT File");
            EndPut(block, s, category == FILE_CAT_SUCCESS ? RSP_CONFLICT
                                                          : ObexOpenFailureResponse(category));
            return;
        }
    }
    if (block.printServer)
        block.core.SetState(s, kBipPrinting, "Printing");
    OBEX_TRACE(4, "BIP Server: Wrote out file of %u blocks", static_cast<unsigned>(s.blocksWritten));
    s.blocksWritten = 0;
    if (block.core.HasApp()) {
        block.core.SetState(s, kBipPutDonePending, "Last PUT Event");
        block.core.CallApp(s, kBipEvtPutDone, s.filePath);
    }
    tOBEX_HEADERS* answer = OBEX_AllocHeaders();
    auto* text = answer ? reinterpret_cast<WCHAR*>(OBEX_GetBuf(sizeof kImageHandle)) : nullptr;
    if (!text) {
        OBEX_FreeHeaders(answer);
        EndPut(block, s, RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    std::memcpy(text, kImageHandle, sizeof kImageHandle);
    answer->flags |= OBEX_HDR_USER;
    answer->user_count = 1;
    answer->user[0].id = kHeaderImageHandle;
    answer->user[0].len = static_cast<WORD>(std::size(kImageHandle));
    answer->user[0].data = reinterpret_cast<BYTE*>(text);
    s.bytesWritten = 0;
    s.objectLength = 0;
    block.core.SetState(s, kBipOpen, "Last PUT Event");
    if (OBEX_PutCnf(block.serverHandle, s.handle, OBEX_SUCCESS, RSP_OK, answer) != OBEX_SUCCESS)
        block.core.ForceClose(s, ObexForcedEnd::kTellApp);
}

void PutAuthorization(BipBlock& block, BipSession& s, DWORD result, const WCHAR* path) {
    if (result == DENIED) {
        OBEX_TRACE(1, "BIP Server: PUT rejected by application");
        EndPut(block, s, RSP_FORBIDDEN);
        return;
    }
    if (result != AUTHORIZED)
        return;
    block.core.SetState(s, kBipPut, "PUT Authorization from Application");
    BtFileRoot confine(RootOf(s));
    if (path && path[0]) {
        WideCopy(s.filePath, path, kBtMaxPathChars + 1);
    } else if (btFileExists(s.filePath)) {
        if (!block.uniqueNames || !MakeUniqueName(s)) {
            OBEX_TRACE(1, "BIP Server: PUT File exists");
            EndPut(block, s, RSP_CONFLICT);
            return;
        }
    }
    BYTE category = 0;
    if (!s.file.Open(s.filePath, &category)) {
        OBEX_TRACE(1, "BIP Server: Cannot create PUT File (open_err=%d)", category);
        EndPut(block, s, ObexOpenFailureResponse(category));
        return;
    }
    s.bytesWritten = 0;
    WriteHeld(block, s);
}

// The refusal of a first PUT packet's headers; 0 when they are acceptable.
BYTE CheckFirstPut(BipBlock& block, BipSession& s, const tOBEX_HEADERS* h) {
    if (!TypeIs(h, kTypeImage)) {
        OBEX_TRACE(1, "BIP Server: Rejecting PUT Request with no Type header");
        return RSP_PRECONDITION_FAILED;
    }
    if (!(h->flags & OBEX_HDR_NAME) || !h->name || h->name_len < 2 || h->name[0] == 0)
        return RSP_PRECONDITION_FAILED;
    if (!(h->flags & OBEX_HDR_USER) || h->user_count != 1 ||
        h->user[0].id != kHeaderImageDescriptor)
        return RSP_PRECONDITION_FAILED;
    const std::u16string name = BaseName(h->name, h->name_len);
    if (name.empty() || name.size() > kNameChars ||
        !ObexIsPlainName(name.c_str(), static_cast<DWORD>(name.size() + 1))) {
        OBEX_TRACE(1, "BIP Server: Rejecting PUT Request with an unusable name");
        return RSP_PRECONDITION_FAILED;
    }
    WideCopy(s.objectName, name.c_str(), kNameChars + 1);
    if (block.printServer) {
        const BipServiceHooks* hooks = g_hooks.load();
        if (!hooks || !hooks->canPrint || !hooks->canPrint(Narrow(s.objectName).c_str()))
            return RSP_NOT_IMPLEMENTED;
    } else if (!ImageTypeOfName(s.objectName)) {
        OBEX_TRACE(1, "BIP Server: Rejecting PUT Request of a name that is no image type");
        return RSP_PRECONDITION_FAILED;
    }
    if ((h->flags & OBEX_HDR_LENGTH) && h->length > kBipMaxImageSize)
        return RSP_REQUESTED_ENTITY_TOO_LARGE;
    const size_t folder = WideLength(block.transferFolder);
    s.filePath[0] = 0;
    if (folder + 1 + name.size() >= kBtMaxPathChars) {
        OBEX_TRACE(1, "BIP Server: Resulting pathname is too long for PUT");
        return RSP_REQUEST_URL_TOO_LARGE;
    }
    std::u16string path = std::u16string(block.transferFolder) + u"\\" + name;
    WideCopy(s.filePath, path.c_str(), kBtMaxPathChars + 1);
    return 0;
}

int OnPut(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* headers) {
    BipBlock& block = BlockOfServer(server);
    BipSession* s = block.core.Find(server, session);
    if (!s) {
        OBEX_FreeHeaders(headers);
        OBEX_CloseCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, nullptr);
        return 0;
    }
    switch (s->state) {
        case kBipOpen: {
            const BYTE refusal = headers ? CheckFirstPut(block, *s, headers) : RSP_BAD_REQUEST;
            if (refusal) {
                OBEX_FreeHeaders(headers);
                OBEX_PutCnf(server, session, OBEX_FAIL, refusal, nullptr);
                return 0;
            }
            s->objectLength = (headers->flags & OBEX_HDR_LENGTH) ? headers->length : 0;
            OBEX_FreeHeaders(s->pendingHeaders);
            s->pendingHeaders = headers;
            s->pendingFinal = final;
            block.core.Ask(*s, kBipPutPending, "PUT Indication", kBipEvtPut, s->filePath);
            return 0;
        }
        case kBipPut:
            OBEX_FreeHeaders(s->pendingHeaders);
            s->pendingHeaders = headers;
            s->pendingFinal = final;
            WriteHeld(block, *s);
            return 0;
        default:
            OBEX_FreeHeaders(headers);
            OBEX_TRACE(1, "BIP Server: Unexpected PUT request received");
            block.core.ForceClose(*s, ObexForcedEnd::kAnswerPeerAndTellApp);
            return 0;
    }
}

// ---- Abort, disconnect and the requests the server does not take --------------------------------

int OnAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    BipBlock& block = BlockOfServer(server);
    BipSession* s = block.core.Find(server, session);
    if (!s)
        return 0;
    if (s->state == kBipOpen) {
        OBEX_AbortCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    } else if (s->state == kBipGet || s->state == kBipPut) {
        Release(*s);
        OBEX_AbortCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
        block.core.SetState(*s, kBipOpen, "Abort Event");
    } else {
        OBEX_TRACE(1, "BIP Server: state transition error on abort in %s",
                   block.core.StateName(s->state));
    }
    return 0;
}

void CloseAuthorization(BipBlock& block, BipSession& s, DWORD result) {
    if (result == DENIED)
        OBEX_TRACE(1, "BIP Server: Received invalid authorization code %d", static_cast<int>(result));
    if (result == AUTHORIZED || result == DENIED)
        block.core.EndSession(s, "Close Authorization", OBEX_SUCCESS, RSP_OK, nullptr);
}

int OnClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    BipBlock* block = server == g_push.serverHandle   ? &g_push
                      : server == g_print.serverHandle ? &g_print
                                                       : nullptr;
    if (!block) {
        OBEX_TRACE(1, "BipServerCloseCB bad server_handle");
        block = &g_push;
    }
    BipSession* s = block->core.Of(session);
    if (s && s->inUse && s->handle == session) {
        Release(*s);
        if (s->state == kBipOpen) {
            block->core.Ask(*s, kBipClosePending, "Close Indication", kBipEvtDisconnect, nullptr);
            return 0;  // ended by the answer, now or later
        }
        block->core.ForceClose(*s, ObexForcedEnd::kTellApp);
    }
    OBEX_CloseCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

int OnSetpath(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, BOOLEAN, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    OBEX_SetpathCnf(server, session, OBEX_FAIL, RSP_FORBIDDEN, nullptr);
    return 0;
}

int OnDelete(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    OBEX_DeleteCnf(server, session, OBEX_FAIL, RSP_FORBIDDEN, nullptr);
    return 0;
}

int OnCreate(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    OBEX_TRACE(1, "BIP Server: create request received");
    BipBlock& block = BlockOfServer(server);
    if (BipSession* s = block.core.Find(server, session))
        block.core.ForceClose(*s, ObexForcedEnd::kAnswerPeer);
    else
        OBEX_CloseCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, nullptr);
    return 0;
}

const tOBEX_SERVER_CBACKS kCallbacks = {
    ObexGated<g_gate, OnOpen>::Run,   ObexGated<g_gate, OnSetpath>::Run,
    ObexGated<g_gate, OnPut>::Run,    ObexGated<g_gate, OnCreate>::Run,
    ObexGated<g_gate, OnDelete>::Run, ObexGated<g_gate, OnGet>::Run,
    ObexGated<g_gate, OnAbort>::Run,  ObexGated<g_gate, OnClose>::Run};

void Apply(ObexServerSession& session, DWORD event, DWORD result, const WCHAR* text) {
    BipBlock& block = BlockOf(session);
    BipSession& s = Of(session);
    switch (event) {
        case kBipEvtConnect:
            ConnectAuthorization(block, s, result, text);
            break;
        case kBipEvtGet:
            GetAuthorization(block, s, result);
            break;
        case kBipEvtPut:
            PutAuthorization(block, s, result, text);
            break;
        case kBipEvtDisconnect:
            CloseAuthorization(block, s, result);
            break;
        default:
            break;
    }
}

}  // namespace

void BipServer_SetServiceHooks(const BipServiceHooks* hooks) { g_hooks = hooks; }

namespace {

void RegisterServer(BipBlock& block, const WCHAR* folder, BYTE scn, BYTE uniqueNames,
                    ObexServerAppCallback appCallback, DWORD* serverHandle, DWORD* result) {
    const BOOL printServer = block.printServer;
    *result = 0;
    if (block.serverHandle != 0) {
        if (serverHandle)
            *serverHandle = block.serverHandle;
        return;
    }
    const DWORD flavour = printServer ? 2 : 1;
    block.defaultFolder[0] = block.transferFolder[0] = 0;
    if (folder)
        WideCopy(block.defaultFolder, folder, kBtMaxPathChars + 1);
    DropTrailingSeparator(block.defaultFolder);
    block.serverHandle = flavour;
    if (serverHandle)
        *serverHandle = flavour;
    block.uniqueNames = uniqueNames;
    block.sendSize = kDefaultSendSize;
    block.scn = scn;
    tOBEX_HANDLE handle = 0;
    const tOBEX_ERRORS e = OBEX_ServerRegister(1, nullptr, scn, &kCallbacks, &handle);
    if (e == OBEX_SUCCESS) {
        block.serverHandle = handle;
        if (serverHandle)
            *serverHandle = handle;
        block.core.SetNotices(printServer ? &kPrintNotices : &kPushNotices);
        block.core.Registered(handle, appCallback);
    } else {
        *result = e == 3 ? 0x8100000E : e == 8 ? 0x810001B4 : 0x810001B3;
    }
    OBEX_TRACE(4, "BipServerRegister() status %d (%s);  server handle %lx, print server = %d",
               static_cast<int>(e), e == OBEX_SUCCESS ? "OK" : "FAILED",
               static_cast<unsigned long>(block.serverHandle), printServer ? 1 : 0);
}

void CloseServer(BipBlock& block, DWORD serverHandle) {
    if (serverHandle == 0 || serverHandle != block.serverHandle)
        return;
    tOBEX_ERRORS e = OBEX_SUCCESS;
    if (block.core.IsOpen()) {
        // A session cut off here loses its partly received image.
        for (BipSession& s : block.core.Sessions())
            if (s.inUse)
                Release(s);
        e = OBEX_ServerUnregister(block.core.Unregistering());
    }
    block.serverHandle = 0;
    block.scn = 0;
    OBEX_TRACE(4, "BIP_ServerClose():  status %d (%s)", static_cast<int>(e),
               e == OBEX_SUCCESS ? "OK" : "FAILED");
}

}  // namespace

void BipServerRegister(const WCHAR* folder, BYTE scn, BYTE uniqueNames,
                       ObexServerAppCallback appCallback, DWORD* serverHandle, DWORD* result,
                       BOOL printServer) {
    g_gate.Exclusive([&] {
        RegisterServer(BlockOf(printServer), folder, scn, uniqueNames, appCallback, serverHandle,
                       result);
    });
}

void BIP_ServerClose(DWORD serverHandle, BOOL printServer) {
    g_gate.Exclusive([&] { CloseServer(BlockOf(printServer), serverHandle); });
}

void BIP_ServerEventAuthorization(DWORD session, DWORD event, DWORD result,
                                  const WCHAR* overridePath, BOOL printServer) {
    BlockOf(printServer).core.PostAnswer(session, event, result, overridePath);
}

DWORD BipServerState(BOOL printServer) {
    BipBlock& block = BlockOf(printServer);
    if (!block.core.IsOpen())
        return kBipStopped;
    const BipSession& s = block.core.Sessions()[0];
    return s.inUse ? s.state : kBipClosed;
}
