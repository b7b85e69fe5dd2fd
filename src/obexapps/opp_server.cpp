#include "obexapps/opp_server.h"

#include "config/service_cfg.h"
#include "obexapps/opp_file.h"
#include "obexapps/opp_store.h"
#include "obexapps/pim_if.h"
#include "platform/trace.h"
#include "stack/obex/obex_trace.h"
#include "win32/codepage.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

namespace {

const char* const kStateNames[] = {
    "OPP Service Stopped", "OPP Closed",  "OPP Open Pending",     "OPP Open",
    "OPP Get Pending",     "OPP Get",     "OPP Get Done Pending", "OPP Put Pending",
    "OPP Put Empty Pending", "OPP Put",   "OPP Put Done Pending", "OPP Close Pending"};

struct OppServerSession : ObexServerSession {
    OppTransferFile file;
    BYTE create;
    BYTE pushCommand;  // the session received "telecom/push.txt"
    BYTE pushInProgress;  // the current PUT is "telecom/push.txt"
    DWORD blockCount;
    WCHAR pushPath[kOppPathChars];
};

struct OppServerControl {
    WCHAR inbox[kOppPathChars];
    WCHAR cardPath[kOppPathChars];
    WCHAR transferFolder[kOppPathChars];
    WORD blockSize;
    BYTE scn;
    BYTE overwrite;
    WORD mask;
    DWORD marker;  // 1 while registered; also the handle given to the application
};

OppServerControl g_opp{};
constexpr tOBEX_ERRORS kErrorFlag = OBEX_FAIL;

constexpr ObexAnswerRoute kRoutes[] = {
    {OPP_SRV_OPEN_PENDING, OPP_EVT_OPEN},      {OPP_SRV_GET_PENDING, OPP_EVT_GET},
    {OPP_SRV_PUT_PENDING, OPP_EVT_PUT},        {OPP_SRV_PUT_PENDING, OPP_EVT_CREATE},
    {OPP_SRV_PUT_EMPTY_PENDING, OPP_EVT_PUT},  {OPP_SRV_PUT_EMPTY_PENDING, OPP_EVT_CREATE},
    {OPP_SRV_CLOSE_PENDING, OPP_EVT_CLOSE},
};
constexpr DWORD kNotices[] = {OPP_EVT_GET_DONE, OPP_EVT_PUT_DONE, OPP_EVT_PUSH_COMMAND};
constexpr DWORD kQuietStates[] = {OPP_SRV_GET_DONE_PENDING, OPP_SRV_PUT_DONE_PENDING};

void ApplyAnswer(ObexServerSession& session, DWORD event, DWORD result, const WCHAR* text);

// A partial push is deleted; a received push command is kept for the application.
void ReleaseFile(ObexServerSession& session) {
    auto& s = static_cast<OppServerSession&>(session);
    opp_close_file(&s.file, true);
}

const ObexServerDescription kDescription = {
    "OPP:  ",           "OPP Server: ",   kStateNames,   "OPP Unknown State",
    OPP_SRV_CLOSED,     OPP_SRV_OPEN_PENDING, OPP_SRV_OPEN, OPP_EVT_CLOSE,
    kObexNoEvent,       kRoutes,          kNotices,      kQuietStates,
    ApplyAnswer,        ReleaseFile,      nullptr,       nullptr,
};

// Register and close are kept apart from the engine's callbacks and the late answers by the gate.
ObexCallbackGate g_gate;
ObexServerCore<OppServerSession, 1> g_core(kDescription, g_gate);

void SetState(OppServerSession* s, DWORD state, const char* reason) { g_core.SetState(*s, state, reason); }

bool IsAuthorized(DWORD result) { return result == AUTHORIZED; }

void StripTrailingSeparators(WCHAR* folder) {
    size_t n = BtWideLength(folder);
    while (n > 1 && (folder[n - 1] == u'\\' || folder[n - 1] == u'/')) folder[--n] = 0;
}

bool EqualsNoCase(const BYTE* text, DWORD length, const char* expected) {
    size_t n = std::strlen(expected);
    if (!text || length < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(text[i]) != std::tolower(static_cast<unsigned char>(expected[i]))) return false;
    return length == n || (length == n + 1 && text[n] == 0);
}

bool HasType(const tOBEX_HEADERS* h) {
    return h && (h->flags & OBEX_HDR_TYPE) && h->type && h->type_len > 0;
}

bool IsPutTypeAllowed(const tOBEX_HEADERS* h, WORD mask) {
    struct Kind {
        const char* type;
        WORD bits;
    } kinds[] = {{"text/x-vcard", kOppVCard21 | kOppVCard30},
                 {"text/x-vcalendar", kOppVCal10 | kOppICal20},
                 {"text/x-vmsg", kOppVMessage},
                 {"text/x-vnote", kOppVNote}};
    for (const Kind& kind : kinds)
        if (EqualsNoCase(h->type, h->type_len, kind.type)) return (mask & kind.bits) != 0;
    return (mask & kOppOther) != 0;
}

bool IsPutNameAllowed(const WCHAR* name, WORD mask) {
    if (!name || !name[0]) return false;
    std::u16string text(name);
    size_t dot = text.rfind(u'.');
    std::string extension;
    if (dot != std::u16string::npos)
        for (char16_t c : text.substr(dot + 1, 10))
            extension.push_back(c < 128 ? static_cast<char>(std::tolower(c)) : '?');
    if (extension == "vcf") return mask & kOppVCard21;
    if (extension == "vcd") return mask & kOppVCard30;
    if (extension == "vcs") return mask & kOppVCal10;
    if (extension == "ics") return mask & kOppICal20;
    if (extension == "vmg") return mask & kOppVMessage;
    if (extension == "vnt") return mask & kOppVNote;
    return mask & kOppOther;
}

// ---------------------------------------------------------------------------------------------
// CONNECT and DISCONNECT

void AnswerOpen(OppServerSession* s, DWORD result, const WCHAR* text) {
    if (!IsAuthorized(result)) {
        g_core.EndSession(*s, "Open Authorization Denied", kErrorFlag, RSP_SERVICE_UNAVAILABLE,
                          ObexDescription(text));
        return;
    }
    SetState(s, OPP_SRV_OPEN, "Open Authorization");
    CBTOPPServiceCfg cfg;
    cfg.Read();
    if (text && text[0]) {
        OBEX_TRACE(4, "OPP Server: Default PIM Item Transfer Folder overridden with %s.",
                   WideToTraceString(text));
        BtWideCopy(g_opp.transferFolder, text, kOppPathChars);
    } else {
        GetTempFolderW(kOppPathChars, g_opp.transferFolder);
    }
    if (MultiByteToWideChar(CP_ACP, 0, cfg.m_inboxDirectory, -1, g_opp.inbox, kOppPathChars) == 0)
        g_opp.inbox[0] = 0;
    StripTrailingSeparators(g_opp.transferFolder);
    StripTrailingSeparators(g_opp.inbox);
    WORD mask = 0;
    if (cfg.m_acceptBusinessCards) mask |= kOppVCard21 | kOppVCard30;
    if (cfg.m_acceptCalendarItems) mask |= kOppVCal10;
    if (cfg.m_acceptCalendarItems == 1 || cfg.m_acceptOther == 1) mask |= kOppICal20;
    if (cfg.m_acceptEmailMessages) mask |= kOppVMessage;
    if (cfg.m_acceptNotes) mask |= kOppVNote;
    if (cfg.m_acceptOther && g_opp.inbox[0]) mask |= kOppOther;
    g_opp.mask = mask;
    if (MultiByteToWideChar(CP_ACP, 0, cfg.m_defaultBusinessCard, -1, g_opp.cardPath, kOppPathChars) == 0)
        g_opp.cardPath[0] = 0;
    opp_init_file(&s->file);
    if (OBEX_OpenCnf(g_core.Handle(), s->handle, OBEX_SUCCESS, RSP_OK, 0x4000, nullptr) != OBEX_SUCCESS)
        g_core.ForceClose(*s, ObexForcedEnd::kAnswerPeerAndTellApp);
}

int SrvOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD mtu, tOBEX_HEADERS* headers) {
    OBEX_TRACE(4, "OPP Server: Open Indication, session 0x%08X, packet %d", session, mtu);
    const bool target = headers && headers->target_count > 0;
    OBEX_FreeHeaders(headers);
    OppServerSession* s = g_core.IsOpen() && server == g_core.Handle() ? g_core.Claim(session) : nullptr;
    if (!s || s->inUse) {
        OBEX_OpenCnf(server, session, kErrorFlag, RSP_SERVICE_UNAVAILABLE, 0, nullptr);
        return 0;
    }
    if (target) {
        OBEX_OpenCnf(server, session, kErrorFlag, RSP_FORBIDDEN, 0, nullptr);
        return 0;
    }
    g_core.BeginSession(*s, session);
    // Never below one byte: a peer's small packet size must not turn the block size negative.
    g_opp.blockSize = mtu > 64 ? static_cast<WORD>(mtu - 32) : 32;
    g_core.Ask(*s, OPP_SRV_OPEN_PENDING, "Open Indication", OPP_EVT_OPEN, nullptr);
    return 0;
}

void TellPushCommand(const OppServerSession& s) {
    if (!s.pushCommand) return;
    OppServerSession copy{};
    static_cast<ObexServerSession&>(copy) = static_cast<const ObexServerSession&>(s);
    copy.pendingHeaders = nullptr;
    WCHAR path[kOppPathChars];
    BtWideCopy(path, s.pushPath, kOppPathChars);
    g_core.CallApp(copy, OPP_EVT_PUSH_COMMAND, path);
}

void AnswerClose(OppServerSession* s, DWORD, const WCHAR* text) {
    OppServerSession ended = *s;
    ended.pendingHeaders = nullptr;
    g_core.EndSession(*s, "Close Authorization", OBEX_SUCCESS, RSP_OK, ObexDescription(text));
    TellPushCommand(ended);
}

int SrvClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    OBEX_TRACE(4, "OPP Server: Close Indication, session 0x%08X", session);
    OBEX_FreeHeaders(headers);
    OppServerSession* s = g_core.Find(server, session);
    if (!s) {
        OBEX_CloseCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
        return 0;
    }
    opp_close_file(&s->file, !s->pushInProgress);
    if (s->state == OPP_SRV_OPEN) {
        g_core.Ask(*s, OPP_SRV_CLOSE_PENDING, "Close Indication", OPP_EVT_CLOSE, nullptr);
        return 0;
    }
    OppServerSession ended = *s;
    ended.pendingHeaders = nullptr;
    g_core.ForceClose(*s, ObexForcedEnd::kTellApp);
    OBEX_CloseCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    TellPushCommand(ended);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// PUT and CREATE

void ConfirmPut(OppServerSession* s, tOBEX_ERRORS err, BYTE rsp) {
    tOBEX_ERRORS sent = s->create ? OBEX_CreateCnf(g_core.Handle(), s->handle, err, rsp, nullptr)
                                  : OBEX_PutCnf(g_core.Handle(), s->handle, err, rsp, nullptr);
    if (sent != OBEX_SUCCESS) g_core.ForceClose(*s, ObexForcedEnd::kTellApp);
}

void AbnormalPut(OppServerSession* s, BYTE rsp) {
    WCHAR path[kOppPathChars];
    BtWideCopy(path, s->file.path, kOppPathChars);
    opp_close_file(&s->file, true);
    SetState(s, OPP_SRV_OPEN, "Abnormal PUT Termination");
    OBEX_FreeHeaders(std::exchange(s->pendingHeaders, nullptr));
    s->pushInProgress = 0;
    g_core.CallApp(*s, OPP_EVT_PUT_DONE, path);
    ConfirmPut(s, kErrorFlag, rsp);
}

BYTE StoreFailureResponse(DWORD result) {
    switch (result) {
    case kOppFileOther: return RSP_NOT_FOUND;
    case kOppNotAccepted: return RSP_FORBIDDEN;
    case kOppPathTooLong: return RSP_REQUEST_URL_TOO_LARGE;
    default: return RSP_INTERNAL_SERVER_ERROR;
    }
}

void WriteBlock(OppServerSession* s) {
    tOBEX_HEADERS* h = std::exchange(s->pendingHeaders, nullptr);
    bool ok = true;
    if (h && (h->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) && h->body_len != 0 && h->body) {
        ok = opp_write_file(&s->file, h->body, h->body_len);
        ++s->blockCount;
    }
    OBEX_FreeHeaders(h);
    if (!ok) {
        OBEX_TRACE(1, "OPP Server: File Write Failed");
        AbnormalPut(s, RSP_DATABASE_FULL);
        return;
    }
    if (!s->pendingFinal) {
        ConfirmPut(s, OBEX_SUCCESS, RSP_CONTINUE);
        return;
    }
    // The object takes its name only now that all of it has arrived.
    if (!opp_close_file(&s->file, false)) {
        AbnormalPut(s, RSP_DATABASE_FULL);
        return;
    }
    OBEX_TRACE(4, "OPP Server: received %d blocks", static_cast<int>(s->blockCount));
    if (s->pushInProgress) {
        s->pushCommand = 1;
        BtWideCopy(s->pushPath, s->file.path, kOppPathChars);
        s->pushInProgress = 0;
    } else {
        DWORD result = OppStoreReceivedFile(&s->file, g_opp.inbox, 0, g_opp.mask);
        if (result != 0) {
            OBEX_TRACE(1, "OPP Server: the object store refused the object (0x%08X)", result);
            AbnormalPut(s, StoreFailureResponse(result));
            return;
        }
    }
    WCHAR path[kOppPathChars];
    BtWideCopy(path, s->file.path, kOppPathChars);
    SetState(s, OPP_SRV_PUT_DONE_PENDING, "Last PUT Event");
    if (g_core.HasApp()) g_core.CallApp(*s, OPP_EVT_PUT_DONE, path);
    SetState(s, OPP_SRV_OPEN, "Last PUT Event");
    ConfirmPut(s, OBEX_SUCCESS, RSP_OK);
}

BYTE OpenFailureResponse(BYTE category) {
    switch (category) {
    case 1: return RSP_DATABASE_LOCKED;
    case 3: return RSP_UNAUTHORIZED;
    case 4:
    case 7: return RSP_SERVICE_UNAVAILABLE;
    case 11: return RSP_REQUEST_URL_TOO_LARGE;
    default: return RSP_NOT_FOUND;
    }
}

void AnswerPut(OppServerSession* s, DWORD result, const WCHAR* text) {
    if (!IsAuthorized(result)) {
        AbnormalPut(s, RSP_FORBIDDEN);
        return;
    }
    SetState(s, OPP_SRV_PUT, "PUT Authorization from Application");
    if (text && text[0]) {
        BtWideCopy(s->file.path, text, kOppPathChars);
    } else if (!s->pushInProgress) {
        if (OppIsPutTypeForbidden(s->pendingHeaders, s->file.name, g_opp.mask)) {
            AbnormalPut(s, RSP_FORBIDDEN);
            return;
        }
        if (!g_opp.overwrite && btFileExists(s->file.path)) {
            OBEX_TRACE(1, "OPP Server: PUT File exists");
            AbnormalPut(s, RSP_CONFLICT);
            return;
        }
    }
    BYTE category = 0;
    if (!opp_open_file(&s->file, "wb", &category)) {
        AbnormalPut(s, OpenFailureResponse(category));
        return;
    }
    WriteBlock(s);
}

int PutOrCreate(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* headers, bool create) {
    OppServerSession* s = g_core.Find(server, session);
    if (!s || s->state <= OPP_SRV_CLOSED) {
        OBEX_FreeHeaders(headers);
        if (create)
            OBEX_CreateCnf(server, session, kErrorFlag, RSP_INTERNAL_SERVER_ERROR, nullptr);
        else
            OBEX_PutCnf(server, session, kErrorFlag, RSP_INTERNAL_SERVER_ERROR, nullptr);
        return 0;
    }
    if (s->state == OPP_SRV_PUT && !create) {
        s->pendingHeaders = headers;
        s->pendingFinal = final;
        WriteBlock(s);
        return 0;
    }
    if (s->state != OPP_SRV_OPEN) {
        OBEX_TRACE(1, "Unexpected %s request received", create ? "CREATE" : "PUT");
        OBEX_FreeHeaders(headers);
        g_core.ForceClose(*s, ObexForcedEnd::kAnswerPeerAndTellApp);
        return 0;
    }
    s->create = create ? 1 : 0;
    s->blockCount = 0;
    const bool named = headers && (headers->flags & OBEX_HDR_NAME) && headers->name &&
                       headers->name_len > 0 && headers->name[headers->name_len - 1] == 0;
    if (!named || headers->name_len > kOppPathChars) {
        OBEX_FreeHeaders(headers);
        ConfirmPut(s, kErrorFlag, RSP_BAD_REQUEST);
        return 0;
    }
    opp_init_file(&s->file);
    s->pushInProgress = std::u16string(headers->name) == u"telecom/push.txt" ? 1 : 0;
    WCHAR mapped[kOppPathChars];
    OppMapNameToCodePage(mapped, s->pushInProgress ? u"push.txt" : headers->name, kOppPathChars);
    // A pushed name is only ever a name in the transfer folder.
    if (!OppBaseName(mapped, s->file.name, kOppPathChars)) {
        OBEX_FreeHeaders(headers);
        ConfirmPut(s, kErrorFlag, RSP_BAD_REQUEST);
        return 0;
    }
    if (BtWideLength(g_opp.transferFolder) + BtWideLength(s->file.name) + 1 >= MAX_PATH) {
        OBEX_TRACE(1, "OPP Server: Resulting pathname is too long for PUT");
        OBEX_FreeHeaders(headers);
        ConfirmPut(s, kErrorFlag, RSP_REQUEST_URL_TOO_LARGE);
        return 0;
    }
    BtWideCopy(s->file.path, g_opp.transferFolder, kOppPathChars);
    btAppendPath(s->file.path, s->file.name);
    if (!s->pushInProgress && OppIsPutTypeForbidden(headers, s->file.name, g_opp.mask)) {
        OBEX_TRACE(1, create ? "OPP Server: Invalid File Type for CREATE" : "OPP Server: Invalid File Type for PUT");
        OBEX_FreeHeaders(headers);
        ConfirmPut(s, kErrorFlag, RSP_FORBIDDEN);
        return 0;
    }
    if (headers->flags & OBEX_HDR_LENGTH) s->file.size = headers->length;
    s->pendingHeaders = headers;
    s->pendingFinal = create ? 1 : final;
    if (s->pushInProgress || !g_core.HasApp()) {
        SetState(s, OPP_SRV_PUT_PENDING, create ? "CREATE Indication" : "PUT Indication");
        AnswerPut(s, AUTHORIZED, nullptr);
        return 0;
    }
    g_core.Ask(*s, OPP_SRV_PUT_PENDING, create ? "CREATE Indication" : "PUT Indication",
               OPP_EVT_PUT, s->file.path);
    return 0;
}

int SrvPut(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* headers) {
    return PutOrCreate(server, session, final, headers, false);
}

int SrvCreate(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    return PutOrCreate(server, session, 1, headers, true);
}

// ---------------------------------------------------------------------------------------------
// GET of the default business card

void ConfirmGet(OppServerSession* s, tOBEX_ERRORS err, BYTE rsp, tOBEX_HEADERS* headers) {
    if (OBEX_GetCnf(g_core.Handle(), s->handle, err, rsp, 1, headers) != OBEX_SUCCESS)
        g_core.ForceClose(*s, ObexForcedEnd::kTellApp);
}

void AbnormalGet(OppServerSession* s, BYTE rsp) {
    WCHAR path[kOppPathChars];
    BtWideCopy(path, s->file.path, kOppPathChars);
    opp_close_file(&s->file, false);
    SetState(s, OPP_SRV_OPEN, "Abnormal GET Termination");
    OBEX_FreeHeaders(std::exchange(s->pendingHeaders, nullptr));
    g_core.CallApp(*s, OPP_EVT_GET_DONE, path);
    ConfirmGet(s, kErrorFlag, rsp, nullptr);
}

void SendBlock(OppServerSession* s) {
    tOBEX_HEADERS* record = s->pendingHeaders ? std::exchange(s->pendingHeaders, nullptr) : OBEX_AllocHeaders();
    if (!record) {
        AbnormalGet(s, RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    BYTE* data = nullptr;
    WORD count = 0;
    int read = opp_read_file(&s->file, g_opp.blockSize, &data, &count);
    if (read == OPP_READ_ERROR) {
        if (data) OBEX_FreeBuf(data);
        OBEX_FreeHeaders(record);
        AbnormalGet(s, RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    record->body = data;
    record->body_len = count;
    if (read == OPP_READ_DATA && count == g_opp.blockSize) {
        record->flags |= OBEX_HDR_BODY;
        ConfirmGet(s, OBEX_SUCCESS, RSP_CONTINUE, record);
        return;
    }
    record->flags |= OBEX_HDR_END_BODY;
    WCHAR path[kOppPathChars];
    BtWideCopy(path, s->file.path, kOppPathChars);
    opp_close_file(&s->file, false);
    SetState(s, OPP_SRV_GET_DONE_PENDING, "Get Done");
    g_core.CallApp(*s, OPP_EVT_GET_DONE, path);
    SetState(s, OPP_SRV_OPEN, "Get Done");
    ConfirmGet(s, OBEX_SUCCESS, RSP_OK, record);
}

void AnswerGet(OppServerSession* s, DWORD result, const WCHAR* text) {
    if (!IsAuthorized(result)) {
        AbnormalGet(s, RSP_FORBIDDEN);
        return;
    }
    SetState(s, OPP_SRV_GET, "GET Authorization from Application");
    if (text && text[0]) BtWideCopy(s->file.path, text, kOppPathChars);
    BYTE category = 0;
    if (!s->file.path[0] || !opp_open_file(&s->file, "rb", &category)) {
        AbnormalGet(s, RSP_NOT_FOUND);
        return;
    }
    tOBEX_HEADERS* record = OBEX_AllocHeaders();
    const size_t units = BtWideLength(s->file.name) + 1;
    WCHAR* name = record ? reinterpret_cast<WCHAR*>(OBEX_GetBuf(static_cast<WORD>(units * 2))) : nullptr;
    if (!record || !name) {
        OBEX_FreeHeaders(record);
        AbnormalGet(s, RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    std::memcpy(name, s->file.name, units * 2);
    record->flags |= OBEX_HDR_NAME | OBEX_HDR_LENGTH;
    record->name = name;
    record->name_len = static_cast<DWORD>(units);
    record->length = s->file.size;
    s->pendingHeaders = record;
    SendBlock(s);
}

int SrvGet(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, tOBEX_HEADERS* headers) {
    OppServerSession* s = g_core.Find(server, session);
    if (!s || s->state <= OPP_SRV_CLOSED) {
        OBEX_FreeHeaders(headers);
        OBEX_GetCnf(server, session, kErrorFlag, RSP_INTERNAL_SERVER_ERROR, 1, nullptr);
        return 0;
    }
    if (s->state == OPP_SRV_GET) {
        OBEX_FreeHeaders(headers);
        SendBlock(s);
        return 0;
    }
    if (s->state != OPP_SRV_OPEN) {
        OBEX_TRACE(1, "Unexpected GET request received");
        OBEX_FreeHeaders(headers);
        g_core.ForceClose(*s, ObexForcedEnd::kAnswerPeerAndTellApp);
        return 0;
    }
    const bool named = headers && (headers->flags & OBEX_HDR_NAME) && headers->name_len > 0;
    const bool card = HasType(headers) && EqualsNoCase(headers->type, headers->type_len, "text/x-vcard");
    OBEX_FreeHeaders(headers);
    if (named) {
        ConfirmGet(s, kErrorFlag, RSP_FORBIDDEN, nullptr);
        return 0;
    }
    CBTOPPServiceCfg cfg;
    cfg.Read();
    if (!card || !cfg.m_sendBusinessCardOnRequest) {
        if (card) OBEX_TRACE(1, "OPP Server: Rejecting GET Request - not allowed");
        ConfirmGet(s, kErrorFlag, RSP_METHOD_NOT_ALLOWED, nullptr);
        return 0;
    }
    opp_init_file(&s->file);
    CPimIF pim(kPimIdDefault);
    int made = pim.GetDefaultBusinessCard(s->file.path, nullptr);
    if (made != kCardMade && made != kCardNone) {
        ConfirmGet(s, kErrorFlag, RSP_NOT_FOUND, nullptr);
        return 0;
    }
    if (made == kCardNone) s->file.path[0] = 0;
    g_core.Ask(*s, OPP_SRV_GET_PENDING, "GET Indication", OPP_EVT_GET, s->file.path);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// ABORT, SETPATH, DELETE

int SrvAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    if (OppServerSession* s = g_core.Find(server, session)) {
        g_core.NoteAbort(*s);
        if (s->state != OPP_SRV_OPEN) {
            opp_close_file(&s->file, true);
            OBEX_FreeHeaders(std::exchange(s->pendingHeaders, nullptr));
            s->pushInProgress = 0;
            SetState(s, OPP_SRV_OPEN, "Abort Event");
        }
    }
    OBEX_AbortCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

int SrvSetpath(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE, BOOLEAN, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    OBEX_SetpathCnf(server, session, kErrorFlag, RSP_FORBIDDEN, nullptr);
    return 0;
}

int SrvDelete(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    OBEX_FreeHeaders(headers);
    OBEX_DeleteCnf(server, session, kErrorFlag, RSP_FORBIDDEN, nullptr);
    return 0;
}

constexpr tOBEX_SERVER_CBACKS kCallbacks = {
    ObexGated<g_gate, SrvOpen>::Run,   ObexGated<g_gate, SrvSetpath>::Run,
    ObexGated<g_gate, SrvPut>::Run,    ObexGated<g_gate, SrvCreate>::Run,
    ObexGated<g_gate, SrvDelete>::Run, ObexGated<g_gate, SrvGet>::Run,
    ObexGated<g_gate, SrvAbort>::Run,  ObexGated<g_gate, SrvClose>::Run};

void ApplyAnswer(ObexServerSession& session, DWORD event, DWORD result, const WCHAR* text) {
    auto* s = static_cast<OppServerSession*>(&session);
    switch (event) {
    case OPP_EVT_OPEN: AnswerOpen(s, result, text); break;
    case OPP_EVT_GET: AnswerGet(s, result, text); break;
    case OPP_EVT_PUT:
    case OPP_EVT_CREATE: AnswerPut(s, result, text); break;
    case OPP_EVT_CLOSE: AnswerClose(s, result, text); break;
    default: break;
    }
}

}  // namespace

bool OppIsPutTypeForbidden(const tOBEX_HEADERS* headers, const WCHAR* name, WORD mask) {
    if (mask == kOppAnyType) return false;
    if (HasType(headers) && IsPutTypeAllowed(headers, mask)) return false;
    return !IsPutNameAllowed(name, mask);
}

void OPP_ServerSetServiceNotices(const ObexServiceNotices* notices) {
    g_gate.Exclusive([notices] { g_core.SetNotices(notices); });
}

void OppServerRegister(const WCHAR* inbox, const WCHAR* cardPath, WORD mask, BYTE scn,
                       BYTE overwrite, ObexServerAppCallback callback, DWORD* serverHandle,
                       DWORD* result) {
    DWORD scratch = 0;
    DWORD& out = result ? *result : scratch;
    g_gate.Exclusive([&] {
        if (g_opp.marker) {
            out = 0;
            if (serverHandle) *serverHandle = g_opp.marker;
            return;
        }
        g_opp = {};
        BtWideCopy(g_opp.inbox, inbox ? inbox : u"", kOppPathChars);
        StripTrailingSeparators(g_opp.inbox);
        BtWideCopy(g_opp.cardPath, cardPath ? cardPath : u"", kOppPathChars);
        g_opp.marker = 1;
        if (serverHandle) *serverHandle = 1;
        g_opp.overwrite = overwrite ? 1 : 0;
        g_opp.blockSize = 0x3FC4;
        g_opp.mask = mask;
        g_opp.scn = scn;
        tOBEX_HANDLE handle = 0;
        tOBEX_ERRORS err = OBEX_ServerRegister(1, nullptr, scn, &kCallbacks, &handle);
        if (err != OBEX_SUCCESS) {
            OBEX_TRACE(1, "OPP Server: register failed: obex error %d", err);
            out = err == OBEX_ERR_RESOURCES ? 0x8100000E : err == OBEX_ERR_PARAM ? 0x81000132 : 0x81000131;
            // Nothing is registered: the next registration must not take this one for a server.
            g_opp = {};
            if (serverHandle) *serverHandle = 0;
            return;
        }
        g_core.Registered(handle, callback);
        out = 0;
    });
}

void OPP_Server_Close(DWORD serverHandle) {
    g_gate.Exclusive([serverHandle] {
        if (serverHandle == 0 || serverHandle != g_opp.marker) return;
        if (g_core.IsOpen()) OBEX_ServerUnregister(g_core.Unregistering());
        g_opp = {};
    });
}

void OPP_ServerEventAuthorization(tOBEX_HANDLE session, DWORD event, DWORD result,
                                  const WCHAR* text) {
    g_core.PostAnswer(session, event, result, text);
}

DWORD OPP_ServerSessionState() {
    const OppServerSession& s = g_core.Sessions()[0];
    return s.inUse ? s.state : OPP_SRV_CLOSED;
}

WORD OPP_ServerTypeMask() { return g_opp.mask; }
