#include "printing/bpp_server.h"

#include "config/service_cfg.h"
#include "drivers/interface/service_class.h"
#include "obexapps/obex_server_core.h"
#include "printing/bpp_files.h"
#include "printing/bpp_job_cache.h"
#include "printing/bpp_print_program.h"
#include "printing/bpp_ref_client.h"
#include "printing/bpp_soap.h"
#include "printing/bpp_vcard_pages.h"
#include "printing/bpp_xml.h"
#include "stack/obex/obex_trace.h"
#include "win32/codepage.h"
#include "win32/print_spooler.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const kStateNames[] = {"BPP Service Stopped", "BPP Closed", "BPP Open Pending",
                                   "BPP Open",            "BPP Get",    "BPP Get Pending",
                                   "BPP Put"};

// The OBEX targets of the job channel and the status channel.
constexpr std::array<uint8_t, 16> kDirectPrinting = BaseUuidBytes(UUID_DIRECT_PRINTING);
constexpr std::array<uint8_t, 16> kPrintingStatus = BaseUuidBytes(UUID_PRINTING_STATUS);
constexpr WORD kTargetDirectPrinting = UUID_DIRECT_PRINTING;
constexpr char kSoapType[] = "x-obex/bt-SOAP";
constexpr WORD kDefaultMtu = 0x3FC4;
constexpr BYTE kAppParamJobId = 3;
constexpr int kDocumentFolders = 10;
// Room a response packet needs besides its body: opcode, length and the body header's own.
constexpr size_t kPacketOverhead = 16;

struct BppSession : ObexServerSession {};

void NoAnswer(ObexServerSession&, DWORD, DWORD, const WCHAR*) {}

const ObexServerDescription kJobDescription = {
    "BPP:  ", "BPP Server: ", kStateNames, "BPP Unknown State", kBppClosed, kBppOpenPending,
    kBppOpen, 0, kObexNoEvent, {}, {}, {}, NoAnswer, nullptr, nullptr, nullptr};
const ObexServerDescription kStatusDescription = {
    "BPP:  ", "BPP Status Server: ", kStateNames, "BPP Unknown State", kBppClosed,
    kBppOpenPending, kBppOpen, 0, kObexNoEvent, {}, {}, {}, NoAnswer, nullptr, nullptr, nullptr};

// The job and status channels share one callback table and the server object behind it: one
// gate keeps the server's open and close apart from the engine's callbacks.
ObexCallbackGate g_gate;

using Core = ObexServerCore<BppSession, 1>;

bool TargetIs(const tOBEX_SEQ& t, const std::array<uint8_t, 16>& uuid) {
    return t.len == uuid.size() && t.data && std::memcmp(t.data, uuid.data(), uuid.size()) == 0;
}

// The Type header's text, without a terminating zero.
std::string TypeText(const tOBEX_HEADERS* h) {
    if (!(h->flags & OBEX_HDR_TYPE) || !h->type)
        return {};
    std::string t(reinterpret_cast<const char*>(h->type), h->type_len);
    return t.substr(0, t.find('\0'));
}

std::string Utf8(const WCHAR* wide, DWORD units) {
    if (!wide || units == 0)
        return {};
    std::string out(units * 3 + 1, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out.substr(0, out.find('\0'));
}

// The printer documents go to: the configured one, else the user's default printer.
std::string ConfiguredPrinter() {
    CBTPrintServiceCfg cfg;
    cfg.Read();
    if (cfg.m_printerName[0])
        return cfg.m_printerName;
    char device[512] = {};
    GetProfileStringA("windows", "device", "", device, sizeof device);
    std::string name(device);
    return name.substr(0, name.find(','));
}

}  // namespace

class CBppSrvApi {
  public:
    CBppSrvApi(const char* folder, const BppServiceCallbacks& callbacks);
    ~CBppSrvApi();

    DWORD Register(BYTE jobScn, BYTE statusScn);
    DWORD Unregister();

    int OnOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD mtu, tOBEX_HEADERS* h);
    int OnOpenStatus(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD mtu, tOBEX_HEADERS* h);
    int OnGet(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* h);
    int OnPut(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* h);
    int OnAbort(tOBEX_HANDLE server, tOBEX_HANDLE session);
    int OnClose(tOBEX_HANDLE server, tOBEX_HANDLE session);

    bool IsJobServer(tOBEX_HANDLE server) const { return server != 0 && server == job_.Handle(); }
    DWORD JobState() { return StateOf(job_); }
    DWORD StatusState() { return StateOf(status_); }
    void Answer(DWORD event, DWORD result);

    const BppServiceCallbacks& Callbacks() const { return callbacks_; }

  private:
    static DWORD StateOf(Core& core) {
        const BppSession& s = core.Sessions()[0];
        return s.inUse ? s.state : kBppClosed;
    }
    BppSession* FindJob(tOBEX_HANDLE server, tOBEX_HANDLE session);
    BppSession* FindStatus(tOBEX_HANDLE server, tOBEX_HANDLE session);
    void CloseAll(BYTE response);
    void DiscardDocument();
    BYTE HandleSoap(bool statusChannel, std::string* response, DWORD* newJobId);
    BYTE HandleDocumentStart(const tOBEX_HEADERS* h);
    BYTE HandleDocumentEnd();
    BYTE SendResponsePart(Core& core, BppSession& s, BYTE final);

    Core job_{kJobDescription, g_gate};
    Core status_{kStatusDescription, g_gate};
    BppServiceCallbacks callbacks_;
    std::string printerName_;
    std::string tempFolder_;
    std::string documentFolder_;
    std::string documentPath_;
    std::string documentType_;
    FILE* documentFile_ = nullptr;
    size_t documentBytes_ = 0;
    DWORD documentJobId_ = 0;
    WORD jobMtu_ = kDefaultMtu;
    WORD statusMtu_ = kDefaultMtu;
    WORD target_ = 0;
    WORD portHandle_ = 0;
    BYTE peerAddr_[6] = {};
    LONG cardsPerPage_ = 8;
    DWORD cardLayout_ = 0;
    std::string soapRequest_;
    // A response longer than one packet: what is left to send, by channel.
    std::string pendingResponse_[2];
    int counter_ = 0;
    BppJobCache jobCache_;
};

namespace {

CBppSrvApi* g_server = nullptr;

int CbOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD mtu, tOBEX_HEADERS* h) {
    if (!g_server) {
        OBEX_FreeHeaders(h);
        OBEX_OpenCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, 0, nullptr);
        return 0;
    }
    return g_server->IsJobServer(server) ? g_server->OnOpen(server, session, mtu, h)
                                         : g_server->OnOpenStatus(server, session, mtu, h);
}

int CbPut(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* h) {
    if (!g_server || !g_server->IsJobServer(server)) {
        // The status channel takes no documents.
        OBEX_FreeHeaders(h);
        OBEX_PutCnf(server, session, OBEX_FAIL,
                    g_server ? RSP_BAD_REQUEST : RSP_INTERNAL_SERVER_ERROR, nullptr);
        return 0;
    }
    return g_server->OnPut(server, session, final, h);
}

int CbGet(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* h) {
    if (!g_server) {
        OBEX_FreeHeaders(h);
        OBEX_GetCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, final, nullptr);
        return 0;
    }
    return g_server->OnGet(server, session, final, h);
}

int CbAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    if (!g_server) {
        OBEX_AbortCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, nullptr);
        return 0;
    }
    return g_server->OnAbort(server, session);
}

int CbClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    if (!g_server) {
        OBEX_CloseCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, nullptr);
        return 0;
    }
    return g_server->OnClose(server, session);
}

const tOBEX_SERVER_CBACKS kCallbacks = {ObexGated<g_gate, CbOpen>::Run,
                                        nullptr,
                                        ObexGated<g_gate, CbPut>::Run,
                                        nullptr,
                                        nullptr,
                                        ObexGated<g_gate, CbGet>::Run,
                                        ObexGated<g_gate, CbAbort>::Run,
                                        ObexGated<g_gate, CbClose>::Run};

const ObexServiceNotices kJobNotices = {
    [](WORD, const BYTE* peer, const char*, const BYTE*, WORD port) {
        if (g_server && g_server->Callbacks().sessionOpen)
            g_server->Callbacks().sessionOpen(peer, port, g_server);
    },
    [](WORD) {
        if (g_server && g_server->Callbacks().sessionClose)
            g_server->Callbacks().sessionClose(g_server);
    }};

DWORD MapObexError(tOBEX_ERRORS e) {
    switch (e) {
        case OBEX_SUCCESS: return 0;
        case OBEX_ERR_RESOURCES: return kBppErrObexResources;
        case OBEX_ERR_NA: return kBppErrObexUnavailable;
        case OBEX_ERR_PARAM: return kBppErrObexParameter;
        default: return kBppErrObexOther;
    }
}

}  // namespace

CBppSrvApi::CBppSrvApi(const char* folder, const BppServiceCallbacks& callbacks)
    : callbacks_(callbacks), printerName_(ConfiguredPrinter()) {
    tempFolder_ = folder ? folder : "";
    if (tempFolder_.size() > 260)
        tempFolder_.resize(260);
    if (tempFolder_.size() > 1 && (tempFolder_.back() == '/' || tempFolder_.back() == '\\'))
        tempFolder_.pop_back();
    job_.SetNotices(&kJobNotices);
}

CBppSrvApi::~CBppSrvApi() {
    DiscardDocument();
    jobCache_.Stop();
}

DWORD CBppSrvApi::Register(BYTE jobScn, BYTE statusScn) {
    tOBEX_HANDLE jobHandle = 0, statusHandle = 0;
    tOBEX_ERRORS e = OBEX_ServerRegister(1, nullptr, jobScn, &kCallbacks, &jobHandle);
    if (e == OBEX_SUCCESS) {
        job_.Registered(jobHandle, nullptr);
        e = OBEX_ServerRegister(1, nullptr, statusScn, &kCallbacks, &statusHandle);
        if (e == OBEX_SUCCESS)
            status_.Registered(statusHandle, nullptr);
        else
            OBEX_ServerUnregister(job_.Unregistering());
    }
    if (e == OBEX_SUCCESS)
        OBEX_TRACE(4, "BPP_ServerOpen:  OBEX_ServerRegister succeeded");
    else
        OBEX_TRACE(1, "BPP_ServerOpen:  OBEX registration failed;  error %d", static_cast<int>(e));
    return MapObexError(e);
}

DWORD CBppSrvApi::Unregister() {
    DiscardDocument();
    jobCache_.Stop();
    const tOBEX_ERRORS e = OBEX_ServerUnregister(job_.Unregistering());
    OBEX_ServerUnregister(status_.Unregistering());
    return e;
}

BppSession* CBppSrvApi::FindJob(tOBEX_HANDLE server, tOBEX_HANDLE session) {
    return job_.Find(server, session);
}

// The status channel serves only while the job channel is open.
BppSession* CBppSrvApi::FindStatus(tOBEX_HANDLE server, tOBEX_HANDLE session) {
    const DWORD js = JobState();
    if (js != kBppOpen && js != kBppPut && js != kBppGet && js != kBppGetPending) {
        OBEX_TRACE(1, "CBppSrvApi::find: Job Channel isn't opened");
        return nullptr;
    }
    return status_.Find(server, session);
}

void CBppSrvApi::DiscardDocument() {
    if (documentFile_) {
        std::fclose(documentFile_);
        documentFile_ = nullptr;
        std::remove(documentPath_.c_str());
    }
    documentBytes_ = 0;
}

void CBppSrvApi::CloseAll(BYTE response) {
    const tOBEX_ERRORS err = response == RSP_OK ? OBEX_SUCCESS : OBEX_FAIL;
    DiscardDocument();
    soapRequest_.clear();
    pendingResponse_[0].clear();
    pendingResponse_[1].clear();
    // The cache's thread is stopped before anyone hears of the close.
    jobCache_.Stop();
    BppSession& ss = status_.Sessions()[0];
    if (ss.inUse && ss.handle)
        status_.EndSession(ss, "Close All", err, response, nullptr);
    else if (ss.inUse)
        status_.Clear(ss);
    BppSession& js = job_.Sessions()[0];
    if (js.inUse && js.handle)
        job_.EndSession(js, "Close All", err, response, nullptr);
    else if (js.inUse)
        job_.Clear(js);
}

void CBppSrvApi::Answer(DWORD event, DWORD result) {
    // Connects are authorized as they arrive; an answer finds nothing waiting.
    (void)event;
    (void)result;
    OBEX_TRACE(1, "BPP_ServerEventAuthorization called for unexisting session");
}

int CBppSrvApi::OnOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD mtu, tOBEX_HEADERS* h) {
    auto refuse = [&](BYTE rsp) {
        OBEX_FreeHeaders(h);
        OBEX_OpenCnf(server, session, OBEX_FAIL, rsp, 0, nullptr);
        return 0;
    };
    if (JobState() != kBppClosed)
        return refuse(RSP_INTERNAL_SERVER_ERROR);
    // A connect without any header is one without a Target.
    WORD target = 0;
    if (h && (h->flags & OBEX_HDR_TARGET) && h->target_count >= 1) {
        if (h->targets[0].len != 16)
            return refuse(RSP_BAD_REQUEST);
        if (!TargetIs(h->targets[0], kDirectPrinting))
            return refuse(RSP_FORBIDDEN);
        target = kTargetDirectPrinting;
    }
    OBEX_FreeHeaders(h);
    BppSession* s = job_.Claim(session);
    if (!s) {
        OBEX_OpenCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, 0, nullptr);
        return 0;
    }
    target_ = target;
    job_.BeginSession(*s, session);
    s->state = kBppClosed;
    jobMtu_ = static_cast<WORD>(mtu > 64 ? mtu - 32 : 32);
    std::memcpy(peerAddr_, s->peerAddress, sizeof peerAddr_);
    portHandle_ = OBEX_GetServerPortHandle(server, session);
    job_.SetState(*s, kBppOpenPending, "Open Indication");
    // Connects are authorized at once: the service's security settings guard the channel.
    if (OBEX_OpenCnf(server, session, OBEX_SUCCESS, RSP_OK, jobMtu_, nullptr) == OBEX_SUCCESS) {
        job_.SetState(*s, kBppOpen, "Open Authorization");
    } else {
        OBEX_TRACE(1, "BPP Server: open failed due to %d", 0);
        CloseAll(RSP_INTERNAL_SERVER_ERROR);
    }
    return 0;
}

int CBppSrvApi::OnOpenStatus(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD mtu,
                             tOBEX_HEADERS* h) {
    auto refuse = [&](BYTE rsp) {
        OBEX_FreeHeaders(h);
        OBEX_OpenCnf(server, session, OBEX_FAIL, rsp, 0, nullptr);
        return 0;
    };
    const DWORD js = JobState();
    if (js != kBppOpen && js != kBppPut && js != kBppGet && js != kBppGetPending)
        return refuse(RSP_INTERNAL_SERVER_ERROR);
    BYTE peer[6] = {};
    OBEX_GetServerPeerAddr(server, session, peer);
    if (std::memcmp(peer, peerAddr_, sizeof peer) != 0)
        return refuse(RSP_BAD_REQUEST);
    if (StatusState() != kBppClosed)
        return refuse(RSP_INTERNAL_SERVER_ERROR);
    if (!h || !(h->flags & OBEX_HDR_TARGET) || h->target_count < 1)
        return refuse(RSP_BAD_REQUEST);
    if (!TargetIs(h->targets[0], kPrintingStatus))
        return refuse(RSP_FORBIDDEN);
    OBEX_FreeHeaders(h);
    BppSession* s = status_.Claim(session);
    if (!s) {
        OBEX_OpenCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, 0, nullptr);
        return 0;
    }
    status_.BeginSession(*s, session);
    s->state = kBppClosed;
    statusMtu_ = static_cast<WORD>(mtu > 64 ? mtu - 32 : 32);
    if (OBEX_OpenCnf(server, session, OBEX_SUCCESS, RSP_OK, statusMtu_, nullptr) == OBEX_SUCCESS) {
        status_.SetState(*s, kBppOpen, "Open");
    } else {
        OBEX_OpenCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, 0, nullptr);
        status_.Clear(*s);
    }
    return 0;
}

BYTE CBppSrvApi::HandleSoap(bool statusChannel, std::string* response, DWORD* newJobId) {
    const auto action = BppSoapAction(soapRequest_);
    if (!action)
        return RSP_BAD_REQUEST;
    const std::string& a = *action;
    if (BppEqualNoCase(a, "CreateJob")) {
        if (statusChannel)
            return RSP_BAD_REQUEST;
        if (JobState() != kBppOpen || jobCache_.NewJobId() != 1)
            return RSP_INTERNAL_SERVER_ERROR;
        BppPrinterRecord printer;
        if (!BppCupsSpooler().ReadPrinter(printerName_, &printer))
            return RSP_INTERNAL_SERVER_ERROR;
        auto created = BppCreateJobResponse(soapRequest_, printer, 1);
        if (!created)
            return RSP_INTERNAL_SERVER_ERROR;
        if (!jobCache_.AddJob(1, created->jobName, created->ticket))
            return RSP_INTERNAL_SERVER_ERROR;
        if (!jobCache_.StartPolling(printerName_))
            return RSP_INTERNAL_SERVER_ERROR;
        *response = std::move(created->response);
        *newJobId = 1;
        return RSP_OK;
    }
    if (BppEqualNoCase(a, "GetPrinterAttributes")) {
        BppNameList names;
        BppPrinterRecord printer;
        if (BppSoapAttributes(soapRequest_, "GetPrinterAttributes", nullptr,
                              "RequestedPrinterAttributes", "PrinterAttribute", &names) != kBppXmlOk ||
            !BppCupsSpooler().ReadPrinter(printerName_, &printer))
            return RSP_INTERNAL_SERVER_ERROR;
        *response = BppGetPrinterAttributesResponse(names, printer, kBppStatusOk);
    } else if (BppEqualNoCase(a, "GetJobAttributes")) {
        DWORD id = 0;
        BppNameList names;
        if (BppSoapAttributes(soapRequest_, "GetJobAttributes", &id, "RequestedJobAttributes",
                              "JobAttribute", &names) != kBppXmlOk)
            return RSP_INTERNAL_SERVER_ERROR;
        // A copy of the entry: the poll thread may replace it while the response is built.
        if (auto j = jobCache_.Find(id))
            *response = BppGetJobAttributesResponse(names, id, j->spoolerJob, j->name.c_str(),
                                                    kBppStatusOk);
        else
            *response = BppJobResponse("GetJobAttributesResponse", id, kBppStatusNoSuchJob);
    } else if (BppEqualNoCase(a, "CancelJob")) {
        DWORD id = 0;
        if (BppSoapAttributes(soapRequest_, "CancelJob", &id, nullptr, nullptr, nullptr) !=
            kBppXmlOk)
            return RSP_INTERNAL_SERVER_ERROR;
        if (!jobCache_.Find(id)) {
            *response = BppJobResponse("CancelJobResponse", 0, kBppStatusNoSuchJob);
        } else {
            *response = BppJobResponse("CancelJobResponse", id, kBppStatusOk);
            jobCache_.DeleteJob(id);
            if (jobCache_.NoBppJobs())
                jobCache_.Stop();
        }
    } else if (BppEqualNoCase(a, "GetEvent")) {
        if (!statusChannel)
            return RSP_BAD_REQUEST;
        DWORD id = 0;
        BppPrinterRecord printer;
        if (BppSoapAttributes(soapRequest_, "GetEvent", &id, nullptr, nullptr, nullptr) !=
                kBppXmlOk ||
            !BppCupsSpooler().ReadPrinter(printerName_, &printer))
            return RSP_INTERNAL_SERVER_ERROR;
        if (auto j = jobCache_.Find(id))
            *response = BppGetEventResponse(id, &j->spoolerJob, printer, kBppStatusOk);
        else
            *response = BppGetEventResponse(id, nullptr, printer, kBppStatusNoSuchJob);
    } else {
        return RSP_BAD_REQUEST;
    }
    return response->empty() ? RSP_INTERNAL_SERVER_ERROR : RSP_OK;
}

// Sends the next part of the pending response of the channel: the whole when it fits one packet,
// else a Body part answered "continue" until the End of Body.
BYTE CBppSrvApi::SendResponsePart(Core& core, BppSession& s, BYTE final) {
    const bool statusChannel = &core == &status_;
    std::string& pending = pendingResponse_[statusChannel];
    const WORD mtu = statusChannel ? statusMtu_ : jobMtu_;
    const size_t room = mtu > kPacketOverhead + 1 ? mtu - kPacketOverhead : 1;
    const bool last = pending.size() <= room;
    const size_t part = last ? pending.size() : room;
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    BYTE* body = h ? OBEX_GetBuf(static_cast<WORD>(part)) : nullptr;
    if (!body) {
        OBEX_FreeHeaders(h);
        return RSP_INTERNAL_SERVER_ERROR;
    }
    std::memcpy(body, pending.data(), part);
    pending.erase(0, part);
    h->flags |= last ? OBEX_HDR_END_BODY : OBEX_HDR_BODY;
    h->body = body;
    h->body_len = static_cast<DWORD>(part);
    core.SetState(s, last ? kBppOpen : kBppGetPending, last ? "Response Sent" : "Response Part");
    OBEX_GetCnf(core.Handle(), s.handle, OBEX_SUCCESS, last ? RSP_OK : RSP_CONTINUE, final, h);
    return RSP_OK;
}

int CBppSrvApi::OnGet(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* h) {
    const bool statusChannel = !IsJobServer(server);
    Core& core = statusChannel ? status_ : job_;
    BppSession* s = statusChannel ? FindStatus(server, session) : FindJob(server, session);
    if (!s) {
        OBEX_FreeHeaders(h);
        OBEX_GetCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, final, nullptr);
        return 0;
    }
    auto fail = [&](BYTE rsp) {
        OBEX_FreeHeaders(h);
        OBEX_GetCnf(server, session, OBEX_FAIL, rsp, final, nullptr);
        CloseAll(rsp);
        return 0;
    };
    if (s->state == kBppGetPending) {
        // The sender asks for the next part of a long response.
        OBEX_FreeHeaders(h);
        if (BYTE rsp = SendResponsePart(core, *s, final); rsp != RSP_OK)
            return fail(rsp);
        return 0;
    }
    if (!h || !(h->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)))
        return fail(RSP_BAD_REQUEST);
    const char* bytes = reinterpret_cast<const char*>(h->body);
    const size_t length = h->body ? h->body_len : 0;
    if (s->state == kBppOpen) {
        const std::string type = TypeText(h);
        if (type != kSoapType)
            return fail(RSP_BAD_REQUEST);
        soapRequest_.clear();
    } else if (s->state != kBppGet) {
        return fail(RSP_INTERNAL_SERVER_ERROR);
    }
    if (soapRequest_.size() + length > kBppMaxSoapRequest) {
        OBEX_TRACE(1, "BPP Server: SOAP request over %zu bytes refused", kBppMaxSoapRequest);
        return fail(RSP_REQUESTED_ENTITY_TOO_LARGE);
    }
    soapRequest_.append(bytes ? bytes : "", length);
    OBEX_FreeHeaders(h);
    h = nullptr;
    if (!final) {
        core.SetState(*s, kBppGet, "SOAP Request Part");
        OBEX_GetCnf(server, session, OBEX_SUCCESS, RSP_CONTINUE, final, nullptr);
        return 0;
    }
    core.SetState(*s, kBppOpen, "SOAP Request");
    std::string response;
    DWORD newJobId = 0;
    const BYTE rsp = HandleSoap(statusChannel, &response, &newJobId);
    soapRequest_.clear();
    if (rsp != RSP_OK)
        return fail(rsp);
    response.push_back('\0');  // the End of Body carries the text with its terminating zero
    if (newJobId != 0) {
        // The new job's id goes with the whole response, in one packet.
        tOBEX_HEADERS* out = OBEX_AllocHeaders();
        BYTE* body = out ? OBEX_GetBuf(static_cast<WORD>(response.size())) : nullptr;
        BYTE* id = body ? OBEX_GetBuf(4) : nullptr;
        if (!id) {
            if (body)
                OBEX_FreeBuf(body);
            OBEX_FreeHeaders(out);
            return fail(RSP_INTERNAL_SERVER_ERROR);
        }
        std::memcpy(body, response.data(), response.size());
        out->flags |= OBEX_HDR_END_BODY | OBEX_HDR_APP_PARAMS;
        out->body = body;
        out->body_len = static_cast<DWORD>(response.size());
        id[0] = static_cast<BYTE>(newJobId >> 24);
        id[1] = static_cast<BYTE>(newJobId >> 16);
        id[2] = static_cast<BYTE>(newJobId >> 8);
        id[3] = static_cast<BYTE>(newJobId);
        out->app_param_count = 1;
        out->app_params[0] = {kAppParamJobId, 4, id};
        OBEX_GetCnf(server, session, OBEX_SUCCESS, RSP_OK, final, out);
        return 0;
    }
    pendingResponse_[statusChannel] = std::move(response);
    if (BYTE r = SendResponsePart(core, *s, final); r != RSP_OK)
        return fail(r);
    return 0;
}

BYTE CBppSrvApi::HandleDocumentStart(const tOBEX_HEADERS* h) {
    documentJobId_ = 0;
    const std::string type = TypeText(h);
    if (type.empty() || type.size() > 127)
        return RSP_BAD_REQUEST;
    if (h->flags & OBEX_HDR_APP_PARAMS) {
        bool found = false;
        DWORD id = 0;
        for (DWORD i = 0; i < h->app_param_count && i < OBEX_MAX_TRIPLETS; ++i) {
            const tOBEX_TRIPLET& t = h->app_params[i];
            if (t.tag == kAppParamJobId && t.len == 4 && t.data) {
                id = (DWORD{t.data[0]} << 24) | (DWORD{t.data[1]} << 16) |
                     (DWORD{t.data[2]} << 8) | t.data[3];
                found = true;
            }
        }
        if (found) {
            if (id == 0)
                return RSP_BAD_REQUEST;
            auto job = jobCache_.Find(id);
            // A job prints one document: one whose spooler job exists already is taken.
            if (!job || job->spoolerJob.status != 0)
                return RSP_BAD_REQUEST;
            documentJobId_ = id;
        }
    }
    if (documentJobId_ == 0 && jobCache_.IsPolling())
        return RSP_BAD_REQUEST;
    documentType_ = BppLower(type);
    documentFolder_ = tempFolder_ + "/BPPTEMP" + std::to_string(counter_);
    if (documentType_.find("text/x-vcard:2.1") != std::string::npos ||
        documentType_.find("text/x-vcard:3.0") != std::string::npos) {
        cardsPerPage_ = 8;
        cardLayout_ = 0;
        if ((h->flags & OBEX_HDR_DESCR) && h->descr)
            BppReadLayoutOptions(Utf8(h->descr, h->descr_len), &cardsPerPage_, &cardLayout_);
        documentPath_ = documentFolder_ + "/~BPP_TMP.vcf";
    } else if (documentType_.find("application/vnd.pwg-xhtml-print") != std::string::npos) {
        documentPath_ = documentFolder_ + "/" + kBppDocumentName;
    } else {
        return RSP_UNSUPPORTED_MEDIA_TYPE;
    }
    counter_ = (counter_ + 1) % kDocumentFolders;
    BppDeleteDirectoryWithFiles(documentFolder_);
    BppCreateFileAndDirectory(documentPath_);
    documentFile_ = std::fopen(documentPath_.c_str(), "wb");
    documentBytes_ = 0;
    return RSP_OK;
}

BYTE CBppSrvApi::HandleDocumentEnd() {
    std::fclose(documentFile_);
    documentFile_ = nullptr;
    if (documentType_.find("vcard") != std::string::npos) {
        const std::string tmpl = BppTemplatePath(cardLayout_ == 1);
        if (BppFormatVCards(documentPath_, cardsPerPage_, tmpl, documentFolder_) == 0)
            for (const std::string& page : BppPagesOf(documentFolder_))
                BppPrintDocument(page, nullptr);
        return RSP_OK;
    }
    std::optional<BppPrintTicket> ticket;
    if (documentJobId_ != 0) {
        auto job = jobCache_.Find(documentJobId_);
        if (!job)
            return RSP_INTERNAL_SERVER_ERROR;
        ticket = job->ticket;
    }
    std::vector<std::string> refs;
    if (BppCollectRelativeReferences(documentPath_, &refs) == kBppXmlOk) {
        if (!BppStartReferencedObjects(peerAddr_, documentFolder_, documentPath_, std::move(refs),
                                       ticket ? &*ticket : nullptr))
            return RSP_INTERNAL_SERVER_ERROR;
        return RSP_OK;
    }
    if (documentJobId_ != 0)
        jobCache_.SetPollInterval(kBppFastPollMs);
    BppPrintDocument(documentPath_, ticket ? &*ticket : nullptr);
    return RSP_OK;
}

int CBppSrvApi::OnPut(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE final, tOBEX_HEADERS* h) {
    BppSession* s = FindJob(server, session);
    if (!s) {
        OBEX_FreeHeaders(h);
        OBEX_PutCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, nullptr);
        return 0;
    }
    auto refuse = [&](BYTE rsp) {
        OBEX_FreeHeaders(h);
        OBEX_PutCnf(server, session, OBEX_FAIL, rsp, nullptr);
        CloseAll(rsp);
        return 0;
    };
    if (target_ != kTargetDirectPrinting && target_ != 0)
        return refuse(RSP_BAD_REQUEST);
    if (s->state != kBppOpen && s->state != kBppPut)
        return refuse(RSP_INTERNAL_SERVER_ERROR);
    if (!h)
        return refuse(RSP_BAD_REQUEST);
    if (s->state == kBppOpen) {
        if (BYTE rsp = HandleDocumentStart(h); rsp != RSP_OK)
            return refuse(rsp);
    }
    if (!documentFile_)
        return refuse(RSP_INTERNAL_SERVER_ERROR);
    if ((h->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) && h->body && h->body_len > 0) {
        if (documentBytes_ + h->body_len > kBppMaxDocument) {
            OBEX_TRACE(1, "BPP Server: document over %zu bytes refused", kBppMaxDocument);
            return refuse(RSP_REQUESTED_ENTITY_TOO_LARGE);
        }
        if (std::fwrite(h->body, 1, h->body_len, documentFile_) != h->body_len)
            return refuse(RSP_INTERNAL_SERVER_ERROR);
        documentBytes_ += h->body_len;
    }
    OBEX_FreeHeaders(h);
    h = nullptr;
    if (!final) {
        job_.SetState(*s, kBppPut, "Document Part");
        OBEX_PutCnf(server, session, OBEX_SUCCESS, RSP_CONTINUE, nullptr);
        return 0;
    }
    if (BYTE rsp = HandleDocumentEnd(); rsp != RSP_OK)
        return refuse(rsp);
    job_.SetState(*s, kBppOpen, "Document");
    OBEX_PutCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

int CBppSrvApi::OnAbort(tOBEX_HANDLE server, tOBEX_HANDLE session) {
    const bool statusChannel = !IsJobServer(server);
    Core& core = statusChannel ? status_ : job_;
    BppSession* s = statusChannel ? FindStatus(server, session) : FindJob(server, session);
    const DWORD state = s ? s->state : kBppClosed;
    if (state != kBppOpen && state != kBppGet && state != kBppGetPending && state != kBppPut) {
        OBEX_AbortCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, nullptr);
        return 0;
    }
    // What the aborted request left is dropped: a partly received document is closed and
    // deleted rather than kept open until the next one.
    if (state == kBppPut)
        DiscardDocument();
    if (state == kBppGet)
        soapRequest_.clear();
    pendingResponse_[statusChannel].clear();
    OBEX_AbortCnf(server, session, OBEX_SUCCESS, RSP_OK, nullptr);
    core.SetState(*s, kBppOpen, "Abort");
    return 0;
}

int CBppSrvApi::OnClose(tOBEX_HANDLE server, tOBEX_HANDLE session) {
    if (IsJobServer(server)) {
        if (!job_.Of(session)) {
            OBEX_CloseCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, nullptr);
            return 0;
        }
        CloseAll(RSP_OK);
        return 0;
    }
    BppSession* s = status_.Of(session);
    if (!s) {
        OBEX_CloseCnf(server, session, OBEX_FAIL, RSP_INTERNAL_SERVER_ERROR, nullptr);
        return 0;
    }
    pendingResponse_[1].clear();
    jobCache_.Stop();
    status_.EndSession(*s, "Disconnect", OBEX_SUCCESS, RSP_OK, nullptr);
    return 0;
}

DWORD BPP_ServerOpen(const char* folder, BYTE jobScn, BYTE statusScn,
                     const BppServiceCallbacks& callbacks, CBppSrvApi** server) {
    *server = nullptr;
    CBppSrvApi* created = nullptr;
    DWORD result = 0;
    g_gate.Exclusive([&] {
        if (g_server) {
            result = kBppErrServerExists;
            return;
        }
        created = new CBppSrvApi(folder, callbacks);
        g_server = created;
        result = created->Register(jobScn, statusScn);
        if (result != 0)
            g_server = nullptr;
    });
    if (result != 0) {
        delete created;
        return result;
    }
    *server = created;
    return 0;
}

DWORD BPP_ServerClose(CBppSrvApi* server) {
    DWORD status = 2;
    bool closed = false;
    g_gate.Exclusive([&] {
        if (server && server == g_server) {
            status = server->Unregister();
            g_server = nullptr;
            closed = true;
        }
    });
    // No callback reaches the server once it is unregistered and no longer g_server.
    if (closed)
        delete server;
    OBEX_TRACE(4, "BPP_ServerClose:  status %u", status);
    return status;
}

void BPP_ServerEventAuthorization(CBppSrvApi* server, DWORD event, DWORD result) {
    if (server && server == g_server)
        server->Answer(event, result);
    else
        OBEX_TRACE(1, "BPP_ServerEventAuthorization called for unexisting session");
}

DWORD BppJobChannelState() {
    return g_server ? g_server->JobState() : kBppStopped;
}

DWORD BppStatusChannelState() {
    return g_server ? g_server->StatusState() : kBppStopped;
}
