#include "obexapps/opp_client.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "obexapps/bt_file.h"
#include "obexapps/obex_text_headers.h"
#include "obexapps/opp_client_requests.h"
#include "obexapps/opp_file.h"
#include "obexapps/opp_store.h"
#include "obexapps/pim_if.h"
#include "platform/call_out_lock.h"
#include "platform/trace.h"
#include "stack/obex/goep_trace.h"
#include "stack/obex/obex_trace.h"

namespace {

const char* const kStateNames[] = {
    "OPP Closing", "OPP Closed",    "OPP Opening", "OPP Open",           "OPP Put",
    "OPP Put Last", "OPP Get First", "OPP Get",    "OPP Abort",          "OPP Internal Abort",
    "OPP Disconnect"};

// Why the engine itself sent an ABORT; the outcome is reported when the peer answers it.
enum AbortReason : DWORD {
    kAbortByApplication = 0,
    kAbortReadError = 1,
    kAbortWriteError = 2,
    kAbortCreateOther = 3,
    kAbortNoName = 4,
    kAbortCreateSharing = 5,
    kAbortCreateDenied = 6,
    kAbortCreateNoSpace = 7,
};

constexpr WORD kOpenMtu = 0x3FC4;
// A PUT's packet beside its body: opcode and length, a Connection ID and the body header.
constexpr WORD kPutOverhead = 11;
constexpr DWORD kTheHandle = 1;

struct OppClientControl {
    OppTransferFile file;
    DWORD state;
    tOBEX_HANDLE obexClient;
    tOBEX_HANDLE obexSession;
    WORD txMtu;
    BYTE peerAddress[6];
    DWORD blockCount;
    BYTE openFlag;  // kept for the owner; nothing reads it
    std::weak_ptr<IOPPSink> sink;
    DWORD clientHandle;
    WCHAR inboxFolder[kOppPathChars];
    DWORD objectType;
    DWORD abortReason;
    DWORD saveMode;
};

OppClientControl g_opp{};
// Held by every request (the owner's threads) and every OBEX callback (BTU task) while it
// touches g_opp; the owner's reports wait until it is let go (ReportTo).
CallOutLock g_oppClientLock;

const char* StateName(DWORD state) {
    return state < std::size(kStateNames) ? kStateNames[state] : "Bad state";
}

void SetState(DWORD state, const char* event) {
    if (g_opp.state != state) {
        GOEP_TRACE(4, "OPP Client:  state change %s to %s on event %s", StateName(g_opp.state),
                   StateName(state), event);
    }
    g_opp.state = state;
}

void StateError(const char* event, const char* detail) {
    if (g_opp.state > OPP_CLI_DISCONNECT) {
        GOEP_TRACE(1, "OPP:  State transition error in state Bad state %d.  %s %s",
                   static_cast<int>(g_opp.state), event, detail);
    } else {
        GOEP_TRACE(1, "OPP:  State transition error in state %s.  %s %s", StateName(g_opp.state),
                   event, detail);
    }
}

// The response's Description, taken out of the record for the sink call.
std::u16string TakeDescription(tOBEX_HEADERS* h) {
    std::u16string text;
    if (h != nullptr && (h->flags & OBEX_HDR_DESCR) != 0 && h->descr != nullptr) {
        for (DWORD i = 0; i < h->descr_len && h->descr[i] != 0; ++i) {
            text.push_back(h->descr[i]);
        }
        OBEX_RemoveHeaders(h, OBEX_HDR_DESCR, TRUE);
    }
    return text;
}

const WCHAR* OrNull(const std::u16string& text) { return text.empty() ? nullptr : text.c_str(); }

// Hands `owner` a report, made as call(sink, handle) once the engine's lock is let go, by the
// thread that raised it. The owner is held weakly: a report whose owner has gone by then is
// dropped, and one being made keeps its owner alive until it returns. What the report needs
// beyond the handle is captured by value, since the control block may change before it runs.
template <typename Call>
void ReportTo(const std::weak_ptr<IOPPSink>& owner, DWORD handle, const char* slot, Call call) {
    if (owner.expired()) {
        GOEP_TRACE(1, "OPP Client:  No registered callback for %s()", slot);
        return;
    }
    g_oppClientLock.CallOutAfterUnlock([owner, handle, call = std::move(call)] {
        if (const std::shared_ptr<IOPPSink> sink = owner.lock()) {
            call(*sink, handle);
        }
    });
}

// A report to the client's present owner, with the client's present handle.
template <typename Call>
void Report(const char* slot, Call call) {
    ReportTo(g_opp.sink, g_opp.clientHandle, slot, std::move(call));
}

// A partly received object never stays; a pushed source file is only closed.
void CloseFile() { opp_close_file(&g_opp.file, g_opp.file.write != 0); }

// Forgets the OBEX client and the handles; the state goes to closed.
void ReleaseObexClient(const char* event) {
    if (g_opp.obexClient != 0) {
        OBEX_ClientUnregister(g_opp.obexClient);
    }
    g_opp.obexClient = 0;
    g_opp.obexSession = 0;
    g_opp.clientHandle = 0;
    SetState(OPP_CLI_CLOSED, event);
}

void TransmitError(DWORD obex_error) {
    GOEP_TRACE(1, "OPP transmit error %d", static_cast<int>(obex_error));
    if (g_opp.clientHandle == 0) {
        return;
    }
    const DWORD handle = g_opp.clientHandle;
    CloseFile();
    const std::weak_ptr<IOPPSink> sink = std::exchange(g_opp.sink, {});
    ReleaseObexClient("Transmit error");
    ReportTo(sink, handle, "OnClose", [](IOPPSink& owner, DWORD h) {
        owner.OnClose(h, u"Transmit error", OPP_RESULT_SEND_FAILED);
    });
}

// True when the ABORT went out; its answer reports the reason. A refused send ends the client.
bool SendAbort(DWORD reason) {
    const tOBEX_ERRORS err = OBEX_AbortReq(g_opp.obexClient, g_opp.obexSession, nullptr);
    GOEP_TRACE(4, "OPP Client:  opp_send_abort(%d) returns %d", static_cast<int>(reason),
               static_cast<int>(err));
    if (err == OBEX_SUCCESS) {
        g_opp.abortReason = reason;
        return true;
    }
    SetState(OPP_CLI_DISCONNECT, "abort trasmit error");
    TransmitError(err);
    return false;
}

DWORD CreateAbortReason(BYTE category) {
    switch (category) {
        case FILE_CAT_SHARING: return kAbortCreateSharing;
        case FILE_CAT_ACCESS_DENIED: return kAbortCreateDenied;
        case FILE_CAT_TOO_MANY_OPEN:
        case FILE_CAT_NO_SPACE: return kAbortCreateNoSpace;
        default: return kAbortCreateOther;
    }
}

// What the answer to an ABORT the engine sent itself reports for the step it ended.
DWORD AbortedStepResult(DWORD reason) {
    switch (reason) {
        case kAbortReadError: return OPP_RESULT_READ_ERROR;
        case kAbortWriteError: return OPP_RESULT_WRITE_ERROR;
        case kAbortCreateSharing: return OPP_RESULT_SHARING;
        case kAbortCreateDenied: return OPP_RESULT_ACCESS_DENIED;
        case kAbortCreateNoSpace: return OPP_RESULT_NO_SPACE;
        default: return OPP_RESULT_CREATE_FAILED;  // no name could be made, or another failure
    }
}

bool IsPutGoingOn(tOBEX_ERRORS err, DWORD rsp) {
    return err == OBEX_SUCCESS &&
           (rsp == RSP_OK || rsp == RSP_CONTINUE || rsp == RSP_CREATED || rsp == RSP_ACCEPTED);
}

const char* MimeTypeOf(DWORD objectType) {
    switch (objectType) {
        case kOppVCard21:
        case kOppVCard30: return "text/x-vcard";
        case kOppVCal10:
        case kOppICal20: return "text/x-vcalendar";
        case kOppVNote: return "text/x-vnote";
        case kOppVMessage: return "text/x-vmsg";
        default: return nullptr;
    }
}

const char16_t* ExtensionOf(DWORD objectType) {
    switch (objectType) {
        case kOppVCard21: return u"vcf";
        case kOppVCard30: return u"vcd";
        case kOppVCal10: return u"vcs";
        case kOppICal20: return u"ics";
        case kOppVNote: return u"vnt";
        case kOppVMessage: return u"vmg";
        default: return u"";
    }
}

void ReportProgress(DWORD direction, DWORD done, DWORD total) {
    Report("OnProgress", [direction, type = g_opp.objectType, name = std::u16string(g_opp.file.name),
                          done, total](IOPPSink& owner, DWORD handle) {
        owner.OnProgress(handle, direction, type, name.c_str(), done, total, 0);
    });
}

// ---------------------------------------------------------------------------------------------
// Sending a pushed object

// Reads and sends the next block (or the end) of the file being pushed. False when the push
// ended here: a read error (an ABORT reports it when answered) or a refused send (the client
// ended); result then holds the outcome.
bool SendNextBlock(DWORD* result) {
    const WORD block = g_opp.txMtu > kPutOverhead + 1 ? static_cast<WORD>(g_opp.txMtu - kPutOverhead)
                                                     : 1;
    BYTE* data = nullptr;
    WORD count = 0;
    const int read = opp_read_file(&g_opp.file, block, &data, &count);
    if (read == OPP_READ_ERROR) {
        OBEX_FreeBuf(data);
        GOEP_TRACE(1, "OPP:  Error reading file %s.  Aborting transfer",
                   WideToTraceString(g_opp.file.path));
        CloseFile();
        *result = OPP_RESULT_READ_ERROR;
        if (SendAbort(kAbortReadError)) {
            SetState(OPP_CLI_OPEN, "Failed to read from file");
        }
        return false;
    }
    const bool end = read == OPP_READ_END;
    const DWORD size = g_opp.file.size;
    const DWORD done = end ? size : g_opp.file.transferred;
    if (end) {
        SetState(OPP_CLI_PUT_LAST, "Put Confirmation;  file done");
        OBEX_FreeBuf(data);
        data = nullptr;
        count = 0;
    }
    const tOBEX_ERRORS err = OPP_SendPushReq(g_opp.obexClient, g_opp.obexSession, end ? 1 : 0,
                                             nullptr, data, count, 0, nullptr);
    if (end) {
        CloseFile();
    }
    if (err != OBEX_SUCCESS) {
        GOEP_TRACE(1, "OPP Client:  Error on put %#x", static_cast<unsigned>(g_opp.obexSession));
        *result = OPP_RESULT_SEND_FAILED;
        TransmitError(err);
        return false;
    }
    ReportProgress(OPP_PROGRESS_PUSH, done, size);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Receiving a pulled object

// The pulled object's file name: the peer's Name reduced to a plain name, else the first free
// "unnamedNN.ext" of the inbox. False when neither can be had.
bool NameOfPulledObject(const tOBEX_HEADERS* h, const WCHAR* tempFolder, WCHAR* name) {
    name[0] = 0;
    if (h != nullptr && (h->flags & OBEX_HDR_NAME) != 0 && h->name != nullptr && h->name_len > 0) {
        WCHAR given[kOppPathChars] = {};
        const DWORD units = h->name_len < kOppPathChars ? h->name_len : kOppPathChars - 1;
        std::memcpy(given, h->name, units * sizeof(WCHAR));
        given[units < kOppPathChars ? units : kOppPathChars - 1] = 0;
        WCHAR mapped[kOppPathChars];
        OppMapNameToCodePage(mapped, given, kOppPathChars);
        WCHAR base[kOppPathChars];
        if (OppBaseName(mapped, base, kOppPathChars)) {
            const size_t length = BtWideLength(tempFolder) + 1 + BtWideLength(base);
            if (length > kBtMaxPathChars) {
                GOEP_TRACE(1, "OPP Client:  Name from header too large (%d) to be used for filename",
                           static_cast<int>(length));
            } else {
                BtWideCopy(name, base, kOppPathChars);
                return true;
            }
        }
    }
    const std::u16string extension = ExtensionOf(g_opp.objectType);
    for (int n = 1; n <= 0xFF; ++n) {
        char number[3];
        std::snprintf(number, sizeof number, "%02x", n);
        std::u16string candidate = u"unnamed";
        candidate += static_cast<char16_t>(number[0]);
        candidate += static_cast<char16_t>(number[1]);
        candidate += u"." + extension;
        WCHAR inInbox[kOppPathChars];
        BtWideCopy(inInbox, g_opp.inboxFolder, kOppPathChars);
        btAppendPath(inInbox, candidate.c_str());
        if (!btFileExists(inInbox)) {
            BtWideCopy(name, candidate.c_str(), kOppPathChars);
            GOEP_TRACE(4, "OPP Client:  Temporary filename created: '%s'", WideToTraceString(name));
            return true;
        }
    }
    return false;
}

// Opens the file of the first answer to a pull. False when it cannot be had: an ABORT then
// reports why once the peer answers it.
bool CreatePulledFile(const tOBEX_HEADERS* h) {
    WCHAR tempFolder[kOppPathChars] = {};
    GetTempFolderW(kOppPathChars, tempFolder);
    WCHAR name[kOppPathChars];
    if (!NameOfPulledObject(h, tempFolder, name)) {
        GOEP_TRACE(1, "OPP Client:  Could not create file for get command");
        if (SendAbort(kAbortNoName)) {
            SetState(OPP_CLI_OPEN, "Failed to create file on get");
        }
        return false;
    }
    opp_init_file(&g_opp.file);
    BtWideCopy(g_opp.file.path, tempFolder, kOppPathChars);
    btAppendPath(g_opp.file.path, name);
    BYTE category = 0;
    if (!opp_open_file(&g_opp.file, "wb", &category)) {
        GOEP_TRACE(1, "OPP Client:  Could not open file %s", WideToTraceString(g_opp.file.path));
        if (SendAbort(CreateAbortReason(category))) {
            SetState(OPP_CLI_OPEN, "Failed to create file on get");
        }
        return false;
    }
    BtWideCopy(g_opp.file.name, name, kOppPathChars);
    SetState(OPP_CLI_GET, "First block received");
    return true;
}

// Handles one answer of a running pull in state 7. True when the pull ended (result set).
bool ReceiveBlock(tOBEX_HEADERS* h, DWORD rsp, bool* reported, DWORD* result) {
    if (h != nullptr && (h->flags & OBEX_HDR_LENGTH) != 0) {
        g_opp.file.size = h->length;
    }
    const bool data = h != nullptr && (h->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) != 0 &&
                      h->body != nullptr && h->body_len != 0;
    if (data && !opp_write_file(&g_opp.file, h->body, h->body_len)) {
        *result = OPP_RESULT_WRITE_ERROR;
        CloseFile();
        if (SendAbort(kAbortWriteError)) {
            SetState(OPP_CLI_OPEN, "Failed write");
        }
        *reported = false;
        return true;
    }
    if (!data) {
        GOEP_TRACE(4, "OPP:  no body;  0 bytes to write");
    }
    const DWORD done = g_opp.file.transferred;
    const DWORD total = g_opp.file.size;
    ReportProgress(OPP_PROGRESS_PULL, done, total);
    if (rsp == RSP_OK) {
        // The object takes its name only now that all of it has arrived.
        if (!opp_close_file(&g_opp.file, false)) {
            *result = OPP_RESULT_WRITE_ERROR;
        } else if (g_opp.saveMode == OPP_SAVE_MODE_KEEP_FILE) {
            GOEP_TRACE(4, "OPP Client:  App does NOT want object '%s' saved to PIM or Inbox.",
                       WideToTraceString(g_opp.file.name));
            *result = 0;
        } else {
            *result = OppStoreReceivedFile(&g_opp.file, g_opp.inboxFolder, 1, kOppAnyType);
        }
        SetState(OPP_CLI_OPEN, "Get Confirmation;  file done");
        return true;
    }
    const tOBEX_ERRORS err =
        OPP_SendPullReq(g_opp.obexClient, g_opp.obexSession, 1, nullptr, nullptr, nullptr);
    if (err != OBEX_SUCCESS) {
        *result = OPP_RESULT_SEND_FAILED;
        SetState(OPP_CLI_DISCONNECT, "Get failed");
        TransmitError(err);
        *reported = false;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// OBEX callbacks (BTU task)

bool IsOurs(tOBEX_HANDLE client, tOBEX_HEADERS* headers, const char* callback) {
    if (client != 0 && client == g_opp.obexClient && g_opp.clientHandle != 0) {
        return true;
    }
    GOEP_TRACE(1, "OPP Client:  %s callback ignored - no client", callback);
    OBEX_FreeHeaders(headers);
    return false;
}

DWORD CliOpen(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS err, DWORD rsp,
              WORD tx_mtu, tOBEX_HEADERS* headers) {
    std::lock_guard<CallOutLock> lock(g_oppClientLock);
    GOEP_TRACE(4, "OPP:  Connection open event");
    if (!IsOurs(client, headers, "Open")) {
        return 0;
    }
    OBEX_FreeHeaders(headers);
    g_opp.blockCount = 0;
    const DWORD handle = g_opp.clientHandle;
    const std::weak_ptr<IOPPSink> sink = g_opp.sink;
    DWORD result = 0;
    WORD port = 0;
    if (err == OBEX_ERR_RESOURCES) {
        GOEP_TRACE(1, "OPP:  open failed because of lack of resources");
        result = OPP_RESULT_NO_MEMORY;
        g_opp.sink.reset();
        ReleaseObexClient("no resources");
    } else if (rsp == RSP_SERVICE_UNAVAILABLE) {
        GOEP_TRACE(1, "OPP:  open failed because the service is unavailable");
        result = OPP_RESULT_SERVICE_UNAVAILABLE;
        g_opp.sink.reset();
        ReleaseObexClient("Service Unavailable");
    } else if (err == OBEX_SUCCESS && rsp == RSP_OK) {
        g_opp.obexSession = session;
        port = OBEX_GetClientPortHandle(client, session);
        g_opp.txMtu = tx_mtu;
        SetState(OPP_CLI_OPEN, "Open Response");
    } else {
        // A refused CONNECT (an authentication demand included) is a failed open.
        g_opp.obexSession = session;
        SetState(OPP_CLI_CLOSING, "Service Denied");
        GOEP_TRACE(1, "OPP:  unexpected OPEN response %d", static_cast<int>(rsp));
        result = OppObexResultCode(err == OBEX_SUCCESS ? OBEX_FAIL : err, rsp);
        const tOBEX_ERRORS closed = OBEX_CloseReq(client, session, nullptr);
        if (closed != OBEX_SUCCESS) {
            SetState(OPP_CLI_DISCONNECT, "Service Denied");
            TransmitError(closed);
            return 0;  // the owner was told through OnClose
        }
        // The owner learns the outcome now; the close's answer has no one left to tell.
        g_opp.sink.reset();
    }
    ReportTo(sink, handle, "OnOpen", [result, port](IOPPSink& owner, DWORD h) {
        owner.OnOpen(h, result, port);
    });
    return 0;
}

DWORD CliPut(tOBEX_HANDLE client, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp,
             tOBEX_HEADERS* headers) {
    std::lock_guard<CallOutLock> lock(g_oppClientLock);
    GOEP_TRACE(4, "OPP:  Put Event with response 0x%X;  block %d", static_cast<unsigned>(rsp),
               static_cast<int>(g_opp.blockCount));
    if (!IsOurs(client, headers, "Put")) {
        return 0;
    }
    ++g_opp.blockCount;
    const std::u16string description = TakeDescription(headers);
    OBEX_FreeHeaders(headers);
    DWORD result = 0;
    bool finished = false;
    switch (g_opp.state) {
        case OPP_CLI_PUT:
            if (IsPutGoingOn(err, rsp)) {
                // A push that ends here is reported by the ABORT's answer or by OnClose.
                SendNextBlock(&result);
                return 0;
            }
            GOEP_TRACE(1, "OPP Client:  Put Confirmation received with error 0x%X",
                       static_cast<unsigned>(rsp));
            CloseFile();
            SetState(OPP_CLI_OPEN, "Put failed");
            result = OppObexResultCode(err == OBEX_SUCCESS ? OBEX_FAIL : err, rsp);
            finished = true;
            break;
        case OPP_CLI_PUT_LAST:
            SetState(OPP_CLI_OPEN, "Put Confirmation");
            if (!IsPutGoingOn(err, rsp)) {
                result = OppObexResultCode(err == OBEX_SUCCESS ? OBEX_FAIL : err, rsp);
            }
            finished = true;
            break;
        case OPP_CLI_ABORT:
            break;
        default:
            StateError("Put Event", "");
            break;
    }
    if (finished) {
        Report("OnPushDone", [name = std::u16string(g_opp.file.name), description, result](
                                 IOPPSink& owner, DWORD handle) {
            owner.OnPushDone(handle, name.c_str(), OrNull(description), result);
        });
    }
    return 0;
}

DWORD CliGet(tOBEX_HANDLE client, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp, BYTE final,
             tOBEX_HEADERS* headers) {
    std::lock_guard<CallOutLock> lock(g_oppClientLock);
    GOEP_TRACE(4, "OPP:  Get Event with response 0x%X & final %s;  block %d",
               static_cast<unsigned>(rsp), final ? "TRUE" : "FALSE",
               static_cast<int>(g_opp.blockCount));
    if (!IsOurs(client, headers, "Get")) {
        return 0;
    }
    ++g_opp.blockCount;
    const std::u16string description = TakeDescription(headers);
    const bool going_on = err == OBEX_SUCCESS && (rsp == RSP_OK || rsp == RSP_CONTINUE);
    const bool pulling = g_opp.state == OPP_CLI_GET_FIRST || g_opp.state == OPP_CLI_GET;
    DWORD result = 0;
    bool finished = false;
    bool report = true;
    if (going_on && pulling) {
        if (g_opp.state == OPP_CLI_GET_FIRST && !CreatePulledFile(headers)) {
            OBEX_FreeHeaders(headers);
            return 0;  // the ABORT's answer (or OnClose) reports it
        }
        finished = ReceiveBlock(headers, rsp, &report, &result);
    } else if (going_on) {
        StateError("Get Event", g_opp.state <= OPP_CLI_PUT ? "" : "unexpected response");
    } else if (pulling) {
        GOEP_TRACE(1, "Opp Client:  Error getting data;  0x%X", static_cast<unsigned>(rsp));
        CloseFile();
        SetState(OPP_CLI_OPEN, "Get rejected");
        result = OppObexResultCode(err == OBEX_SUCCESS ? OBEX_FAIL : err, rsp);
        finished = true;
    } else {
        StateError("Get Event", "error response");
    }
    OBEX_FreeHeaders(headers);
    if (finished && report) {
        APP_TRACE(4, "Get Callback");
        Report("OnPullDone", [name = std::u16string(g_opp.file.name), description, result](
                                 IOPPSink& owner, DWORD handle) {
            owner.OnPullDone(handle, OrNull(name), OrNull(description), result);
        });
    }
    return 0;
}

DWORD CliAbort(tOBEX_HANDLE client, tOBEX_HANDLE, tOBEX_ERRORS, DWORD rsp,
               tOBEX_HEADERS* headers) {
    std::lock_guard<CallOutLock> lock(g_oppClientLock);
    GOEP_TRACE(4, "OPP:  Abort Event with response 0x%X", static_cast<unsigned>(rsp));
    if (!IsOurs(client, headers, "Abort")) {
        return 0;
    }
    const std::u16string description = TakeDescription(headers);
    OBEX_FreeHeaders(headers);
    const DWORD handle = g_opp.clientHandle;
    switch (g_opp.state) {
        case OPP_CLI_OPEN: {
            // The answer to an ABORT the engine sent itself reports the step it ended.
            const DWORD reason = std::exchange(g_opp.abortReason, kAbortByApplication);
            if (reason == kAbortByApplication) {
                break;
            }
            const DWORD result = AbortedStepResult(reason);
            const bool pushing = reason == kAbortReadError;
            const bool named = reason != kAbortNoName;
            Report(pushing ? "OnPushDone" : "OnPullDone",
                   [pushing, named, name = std::u16string(g_opp.file.name), description, result](
                       IOPPSink& owner, DWORD h) {
                       if (pushing) {
                           owner.OnPushDone(h, name.c_str(), OrNull(description), result);
                       } else {
                           owner.OnPullDone(h, named ? name.c_str() : nullptr, OrNull(description),
                                            result);
                       }
                   });
            return 0;
        }
        case OPP_CLI_PUT:
        case OPP_CLI_PUT_LAST:
        case OPP_CLI_GET_FIRST:
        case OPP_CLI_GET:
            CloseFile();
            SetState(OPP_CLI_OPEN, "Abort Event");
            break;
        case OPP_CLI_ABORT:
            SetState(OPP_CLI_OPEN, "User Abort Event");
            break;
        default:
            StateError(g_opp.state <= OPP_CLI_OPENING ? "Abort Event" : "Get Event", "");
            return 0;
    }
    ReportTo(g_opp.sink, handle, "OnAbort", [description](IOPPSink& owner, DWORD h) {
        owner.OnAbort(h, OrNull(description), 0);
    });
    return 0;
}

DWORD CliClose(tOBEX_HANDLE client, tOBEX_HANDLE, tOBEX_ERRORS err, DWORD rsp,
               tOBEX_HEADERS* headers) {
    std::lock_guard<CallOutLock> lock(g_oppClientLock);
    GOEP_TRACE(4, "OPP:  Connection close event");
    if (!IsOurs(client, headers, "Close")) {
        return 0;
    }
    const DWORD before = g_opp.state;
    const DWORD handle = g_opp.clientHandle;
    SetState(OPP_CLI_CLOSED, "Close Response");
    GOEP_TRACE(4, "OPP:  Close response == %d", static_cast<int>(rsp));
    const std::u16string description = TakeDescription(headers);
    OBEX_FreeHeaders(headers);
    CloseFile();
    const std::weak_ptr<IOPPSink> sink = std::exchange(g_opp.sink, {});
    ReleaseObexClient("Close Response");
    if (before == OPP_CLI_OPENING) {
        // The OBEX layer ends a session whose CONNECT the server refused: the refusal says why.
        DWORD result = OPP_RESULT_CLOSED_OPENING;
        if (err == OBEX_FAIL && rsp == RSP_SERVICE_UNAVAILABLE) {
            GOEP_TRACE(1, "OPP:  open failed because the service is unavailable");
            result = OPP_RESULT_SERVICE_UNAVAILABLE;
        } else if (err == OBEX_FAIL && obex_rsp_is_error(rsp)) {
            result = OppObexResultCode(err, rsp);
        }
        ReportTo(sink, handle, "OnOpen", [result](IOPPSink& owner, DWORD h) {
            owner.OnOpen(h, result, 0);
        });
    } else {
        const DWORD result =
            before == OPP_CLI_CLOSING || before == OPP_CLI_CLOSED ? 0 : OPP_RESULT_SEND_FAILED;
        ReportTo(sink, handle, "OnClose", [description, result](IOPPSink& owner, DWORD h) {
            owner.OnClose(h, OrNull(description), result);
        });
    }
    return 0;
}

constexpr tOBEX_CLIENT_CBACKS kCallbacks = {CliOpen, nullptr, CliPut, CliGet, CliAbort, CliClose};

bool IsCurrent(DWORD handle) { return handle != 0 && handle == g_opp.clientHandle; }

}  // namespace

DWORD OppFileCategoryResult(BYTE category) {
    switch (category) {
        case FILE_CAT_SHARING: return OPP_RESULT_SHARING;
        case FILE_CAT_ACCESS_DENIED: return OPP_RESULT_ACCESS_DENIED;
        case FILE_CAT_TOO_MANY_OPEN:
        case FILE_CAT_NO_SPACE: return OPP_RESULT_NO_SPACE;
        default: return OPP_RESULT_FILE_OTHER;
    }
}

DWORD OppObexResultCode(DWORD obex_error, DWORD rsp_code) {
    switch (obex_error) {
        case OBEX_SUCCESS: return 0;
        case OBEX_FAIL:
        case OBEX_ERR_RESPONSE:
            switch (rsp_code) {
                case RSP_MOVED_PERMANENTLY:
                case RSP_MOVED_TEMPORARILY:
                case RSP_SEE_OTHER:
                case RSP_USE_PROXY:
                case RSP_NOT_FOUND:
                case RSP_GONE: return OPP_RESULT_FILE_OTHER;
                case RSP_NOT_MODIFIED:
                case RSP_UNAUTHORIZED:
                case RSP_PAYMENT_REQUIRED:
                case RSP_FORBIDDEN:
                case RSP_METHOD_NOT_ALLOWED:
                case RSP_NOT_ACCEPTABLE:
                case RSP_PROXY_AUTH:
                case RSP_CONFLICT: return OPP_RESULT_REFUSED;
                case RSP_BAD_REQUEST:
                case RSP_LENGTH_REQUIRED:
                case RSP_REQUESTED_ENTITY_TOO_LARGE:
                case RSP_BAD_GATEWAY: return OPP_RESULT_BAD_REQUEST;
                case RSP_REQUEST_TIME_OUT:
                case RSP_GATEWAY_TIMEOUT: return OPP_RESULT_TIMEOUT;
                case RSP_PRECONDITION_FAILED: return OPP_RESULT_ACCESS_DENIED;
                case RSP_REQUEST_URL_TOO_LARGE: return OPP_RESULT_URL_TOO_LARGE;
                case RSP_UNSUPPORTED_MEDIA_TYPE:
                case RSP_NOT_IMPLEMENTED:
                case RSP_SERVICE_UNAVAILABLE:
                case RSP_HTTP_VERSION_NOT_SUPPORTED: return OPP_RESULT_UNSUPPORTED;
                case RSP_INTERNAL_SERVER_ERROR: return OPP_RESULT_NOT_SENT;
                case RSP_DATABASE_FULL: return OPP_RESULT_NO_SPACE;
                case RSP_DATABASE_LOCKED: return OPP_RESULT_SHARING;
                default: return 1;
            }
        case OBEX_ERROR: return 1;
        case OBEX_ERR_RESOURCES: return 0x81000124;
        case OBEX_ERR_NO_CB: return OPP_RESULT_NO_CALLBACK;
        case OBEX_ERR_DUP_SERVER: return OPP_RESULT_BAD_STATE;
        case OBEX_ERR_UNK_APP: return OPP_RESULT_BAD_HANDLE;
        case OBEX_ERR_PARAM:
        case OBEX_ERR_HEADER:
        case OBEX_ERR_TOO_BIG: return OPP_RESULT_PARAM;
        case OBEX_ERR_CLOSED:
        case OBEX_ERR_ABORTED:
        case OBEX_ERR_STATE:
        case OBEX_ERR_NA: return OPP_RESULT_BAD_STATE;
        case OBEX_ERR_TIMEOUT: return OPP_RESULT_TIMEOUT;
        default: return 1;
    }
}

DWORD OPP_Client_Open(const BYTE* peer, BYTE scn, std::weak_ptr<IOPPSink> sink,
                      const WCHAR* inbox, BYTE openFlag, DWORD saveMode, DWORD* handle) {
    std::lock_guard<CallOutLock> lock(g_oppClientLock);
    if (handle != nullptr) {
        *handle = 0;
    }
    if (g_opp.clientHandle != 0) {
        StateError("Handle Already Allocated", "");
        return OPP_RESULT_CLIENT_EXISTS;
    }
    opp_close_file(&g_opp.file, true);
    g_opp = OppClientControl{};
    opp_init_file(&g_opp.file);
    BtWideCopy(g_opp.inboxFolder, inbox != nullptr && inbox[0] != 0 ? inbox : u".", kOppPathChars);
    GOEP_TRACE(4, "Opp Client:  inbox is %s", WideToTraceString(g_opp.inboxFolder));
    g_opp.state = OPP_CLI_CLOSED;
    g_opp.txMtu = kOpenMtu;
    if (peer != nullptr) {
        std::memcpy(g_opp.peerAddress, peer, sizeof g_opp.peerAddress);
    }
    g_opp.openFlag = openFlag;
    g_opp.sink = std::move(sink);
    g_opp.saveMode = saveMode;
    g_opp.clientHandle = kTheHandle;
    const tOBEX_ERRORS registered = OBEX_ClientRegister(1, &kCallbacks, &g_opp.obexClient);
    if (registered != OBEX_SUCCESS) {
        SetState(OPP_CLI_CLOSED, "OBEX Open Error");
        GOEP_TRACE(1, "OPP Client:  Failed to open.  status = 0x%X", static_cast<unsigned>(registered));
        g_opp.clientHandle = 0;
        g_opp.obexClient = 0;
        g_opp.sink.reset();
        return registered == OBEX_ERR_RESOURCES ? OPP_RESULT_NO_MEMORY
               : registered == OBEX_ERR_PARAM   ? OPP_RESULT_PARAM
                                                : OPP_RESULT_NO_CALLBACK;
    }
    SetState(OPP_CLI_OPENING, "OBEX Open");
    tOBEX_HANDLE session = 0;
    const tOBEX_ERRORS sent = OPP_SendOpenReq(g_opp.obexClient, &session, scn, g_opp.peerAddress,
                                              nullptr);
    if (sent != OBEX_SUCCESS) {
        GOEP_TRACE(1, "OPP:  could not open ");
        g_opp.sink.reset();
        ReleaseObexClient("Open Req Failed");
        return OPP_RESULT_NOT_SENT;
    }
    if (g_opp.state == OPP_CLI_OPENING && g_opp.obexSession == 0) {
        g_opp.obexSession = session;
    }
    if (handle != nullptr) {
        *handle = g_opp.clientHandle;
    }
    GOEP_TRACE(4, "OPP Client:  Client Open returns status = %d;  client handle %lx", 0,
               static_cast<unsigned long>(g_opp.clientHandle));
    return 0;
}

DWORD OPP_Client_Push(DWORD handle, DWORD objectType, const WCHAR* path) {
    std::lock_guard<CallOutLock> lock(g_oppClientLock);
    if (!IsCurrent(handle)) {
        return OPP_RESULT_BAD_HANDLE;
    }
    if (g_opp.state != OPP_CLI_OPEN) {
        StateError("Cannot accept Put Request for", path != nullptr ? WideToTraceString(path) : "");
        return OPP_RESULT_BAD_STATE;
    }
    opp_init_file(&g_opp.file);
    if (path == nullptr || path[0] == 0) {
        return OPP_RESULT_PARAM;
    }
    BtWideCopy(g_opp.file.path, path, kOppPathChars);
    BYTE category = 0;
    if (!opp_open_file(&g_opp.file, "rb", &category)) {
        GOEP_TRACE(1, "OPP:  Cannot open file %s", WideToTraceString(path));
        return OppFileCategoryResult(category);
    }
    g_opp.objectType = objectType;
    // Only the file's own name travels: nothing of the local folders reaches the peer.
    OppBaseName(path, g_opp.file.name, kOppPathChars);
    if (g_opp.file.name[0] == 0) {
        CloseFile();
        return OPP_RESULT_READ_ERROR;
    }
    // The first packet carries Name and Length beside the body; a peer's small packet size with
    // a long name still leaves a block of at least one byte.
    const int room = static_cast<int>(g_opp.txMtu) - 2 * static_cast<int>(BtWideLength(path)) - 30;
    const WORD block = static_cast<WORD>(room > 0 ? room : 1);
    BYTE* data = nullptr;
    WORD count = 0;
    const int read = opp_read_file(&g_opp.file, block, &data, &count);
    if (read == OPP_READ_ERROR) {
        OBEX_FreeBuf(data);
        CloseFile();
        GOEP_TRACE(1, "Cannot open file %s", WideToTraceString(path));
        return OPP_RESULT_READ_ERROR;
    }
    const bool end = read == OPP_READ_END;
    if (end) {
        OBEX_FreeBuf(data);
        data = nullptr;
        count = 0;
    }
    WCHAR name[kOppPathChars];
    BtWideCopy(name, g_opp.file.name, kOppPathChars);
    g_opp.blockCount = 0;
    SetState(end ? OPP_CLI_PUT_LAST : OPP_CLI_PUT, "Put Request");
    const tOBEX_ERRORS err = OPP_SendPushReq(g_opp.obexClient, g_opp.obexSession, end ? 1 : 0,
                                             name, data, count, g_opp.file.size, nullptr);
    if (err != OBEX_SUCCESS) {
        CloseFile();
        SetState(OPP_CLI_OPEN, "Put Request failed");
        GOEP_TRACE(1, "OPP:  Error sending file %s", WideToTraceString(path));
        return OPP_RESULT_SEND_FAILED;
    }
    if (end) {
        CloseFile();
    }
    return 0;
}

DWORD OPP_Client_Pull(DWORD handle, DWORD objectType) {
    std::lock_guard<CallOutLock> lock(g_oppClientLock);
    if (!IsCurrent(handle)) {
        return OPP_RESULT_BAD_HANDLE;
    }
    if (g_opp.state != OPP_CLI_OPEN) {
        GOEP_TRACE(1, "Opp Client:  Invalid state for Pull request");
        return OPP_RESULT_BAD_STATE;
    }
    if (!btFolderExists(g_opp.inboxFolder)) {
        GOEP_TRACE(1, "Opp Client:  PIM Item Transfer Folder %s is invalid",
                   WideToTraceString(g_opp.inboxFolder));
        return OPP_RESULT_NO_FOLDER;
    }
    const char* type = MimeTypeOf(objectType);
    if (type == nullptr) {
        GOEP_TRACE(1, "Opp Client:  Cannot get data type %lx (%s)",
                   static_cast<unsigned long>(objectType), "unknown");
        return OPP_RESULT_FILE_OTHER;
    }
    g_opp.objectType = objectType;
    opp_init_file(&g_opp.file);
    g_opp.blockCount = 0;
    SetState(OPP_CLI_GET_FIRST, "valid Get request");
    const tOBEX_ERRORS err =
        OPP_SendPullReq(g_opp.obexClient, g_opp.obexSession, 1, nullptr, type, nullptr);
    if (err != OBEX_SUCCESS) {
        GOEP_TRACE(1, "Opp Client:  Transmit failed");
        SetState(OPP_CLI_OPEN, "Get Request failed");
        return OPP_RESULT_SEND_FAILED;
    }
    GOEP_TRACE(4, "Opp Client:  Sent request for %s", type);
    return 0;
}

DWORD OPP_Client_Abort(DWORD handle) {
    std::lock_guard<CallOutLock> lock(g_oppClientLock);
    if (!IsCurrent(handle)) {
        return OPP_RESULT_BAD_HANDLE;
    }
    if (g_opp.state >= OPP_CLI_OPEN && g_opp.state <= OPP_CLI_GET) {
        CloseFile();
        SetState(OPP_CLI_ABORT, "Abort Request");
        SendAbort(kAbortByApplication);
        return 0;
    }
    GOEP_TRACE(1, "Opp Client:  Invalid state for Abort request");
    OPP_Client_Close(handle);
    return OPP_RESULT_BAD_STATE;
}

DWORD OPP_Client_Close(DWORD handle) {
    std::lock_guard<CallOutLock> lock(g_oppClientLock);
    GOEP_TRACE(4, "OPP Client:  Disconnect");
    if (!IsCurrent(handle)) {
        return OPP_RESULT_BAD_HANDLE;
    }
    if (g_opp.state == OPP_CLI_CLOSING || g_opp.state == OPP_CLI_CLOSED) {
        GOEP_TRACE(4, "OPP:  Forced close");
        CloseFile();
        ReleaseObexClient("OBEX Forced Close");
        GOEP_TRACE(4, "OPP Client:  Deregistered");
        return 0;
    }
    SetState(OPP_CLI_CLOSING, "Close Request");
    const tOBEX_ERRORS err = OBEX_CloseReq(g_opp.obexClient, g_opp.obexSession, nullptr);
    if (err != OBEX_SUCCESS) {
        GOEP_TRACE(1, "OPP Client:  Close returns status = %d", static_cast<int>(err));
        return OPP_RESULT_NOT_SENT;
    }
    return 0;
}

DWORD OPP_Client_Deregister(DWORD handle) {
    std::lock_guard<CallOutLock> lock(g_oppClientLock);
    GOEP_TRACE(4, "OPP App:  Deregister(handle %d)", static_cast<int>(handle));
    if (IsCurrent(handle)) {
        g_opp.sink.reset();
        CloseFile();
        ReleaseObexClient("OBEX Deregistration");
    }
    return 0;
}

DWORD OPP_Client_ClearApp(DWORD handle) {
    std::lock_guard<CallOutLock> lock(g_oppClientLock);
    if (IsCurrent(handle)) {
        g_opp.sink.reset();
    }
    return 0;
}

DWORD OPP_ClientState() {
    std::lock_guard<CallOutLock> lock(g_oppClientLock);
    return g_opp.clientHandle != 0 ? g_opp.state : static_cast<DWORD>(OPP_CLI_CLOSED);
}
