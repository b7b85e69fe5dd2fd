// The printer side of basic printing over the OBEX engine and a fake port layer: the test is the
// sender, packet by packet, on the job and status channels. Printer and job state come from a
// private CUPS scheduler; documents are recorded where the print program would be started.
#include "printing/bpp_print_program.h"
#include "printing/bpp_server.h"
#include "printing/bpp_spooler.h"
#include "stack/obex/engine_fixture.h"
#include "support/private_cups.h"
#include "support/temp_home.h"

#include <cups/cups.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using obex_engine_test::Bytes;
using obex_engine_test::ConnectFields;
using obex_engine_test::FindHeader;
using obex_engine_test::HBody;
using obex_engine_test::HConnId;
using obex_engine_test::HEndBody;
using obex_engine_test::HSeq;
using obex_engine_test::HTarget;
using obex_engine_test::Packet;
using obex_engine_test::SplitPackets;
using obex_engine_test::Text;
using obex_engine_test::operator+;

const Bytes kDirectPrinting = {0x00, 0x00, 0x11, 0x18, 0x00, 0x00, 0x10, 0x00,
                               0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
const Bytes kPrintingStatus = {0x00, 0x00, 0x11, 0x23, 0x00, 0x00, 0x10, 0x00,
                               0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
constexpr BYTE kJobScn = 21, kStatusScn = 22;
constexpr BYTE kOk = 0xA0, kContinue = 0x90, kBadRequest = 0xC0, kForbidden = 0xC3,
               kUnsupportedType = 0xCF, kInternal = 0xD0;
constexpr char kXhtmlType[] = "application/vnd.pwg-xhtml-print+xml:0.95";
const std::string kXhtml =
    "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>"
    "</head><body><p>Hello printer</p></body></html>";

Bytes Type(const std::string& type) {
    Bytes t = Text(type);
    t.push_back(0);
    return HSeq(0x42, t);
}
Bytes JobIdParam(DWORD id) {
    return HSeq(0x4C, {3, 4, static_cast<BYTE>(id >> 24), static_cast<BYTE>(id >> 16),
                       static_cast<BYTE>(id >> 8), static_cast<BYTE>(id)});
}
std::string Soap(const std::string& action, const std::string& inner) {
    return "SOAPACTION: \"urn:schemas-bluetooth-org:service:Printer:1#" + action +
           "\"\r\n\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
           "<u:" + action + " xmlns:u=\"urn:schemas-bluetooth-org:service:Printer:1\">" + inner +
           "</u:" + action + "></s:Body></s:Envelope>";
}
// The text of a response element's child.
std::string Child(const std::string& response, const char* name) {
    const size_t body = response.find("\r\n\r\n");
    if (body == std::string::npos)
        return "<no response>";
    pugi::xml_document doc;
    doc.load_string(response.c_str() + body + 4);
    return doc.document_element().first_child().first_child().child(name).child_value();
}

struct Printed {
    std::string path;
    std::vector<std::string> options;
    std::string content;
};
std::vector<Printed>* g_printed = nullptr;

void RecordPrint(const std::string& path, const std::vector<std::string>& options) {
    std::ifstream in(path, std::ios::binary);
    g_printed->push_back({path, options, std::string(std::istreambuf_iterator<char>(in), {})});
}

class BppServerTest : public obex_engine_test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        cups_ = std::make_unique<testsupport::PrivateCups>(std::vector<testsupport::CupsPrinter>{
            {"Office", "usb://Acme/Laser", false, {}, true}});
        if (!cups_->ok())
            GTEST_SKIP() << "no CUPS scheduler: " << cups_->error();
        g_printed = &printed_;
        BppSetDocumentPrinter(RecordPrint);
        folder_ = fs::path(home_.path()) / "bpp";
        ASSERT_EQ(BPP_ServerOpen(folder_.c_str(), kJobScn, kStatusScn, {Opened, Closed}, &server_),
                  0u);
        Settle();
        ASSERT_NE(server_, nullptr);
    }
    void TearDown() override {
        if (server_)
            BPP_ServerClose(server_);
        Settle();
        BppSetDocumentPrinter(nullptr);
        g_printed = nullptr;
        cups_.reset();
        EngineTest::TearDown();
    }
    static void Opened(const BYTE*, WORD, CBppSrvApi*) { ++opens_; }
    static void Closed(CBppSrvApi*) { ++closes_; }

    WORD Listening(BYTE scn) {
        WORD last = 0;
        for (auto& [h, p] : ports_.ports)
            if (p.open && p.is_server && p.scn == scn)
                last = h;
        return last;
    }
    std::vector<Bytes> Send(WORD port, BYTE opcode, const Bytes& rest) {
        if (opcode == 0x80)
            connIds_.erase(port);  // a listening port serves one sender after another
        const auto id = connIds_.find(port);
        const Bytes connId = id != connIds_.end() ? HConnId(id->second) : Bytes{};
        Feed(port, Packet(opcode, connId + rest));
        std::vector<Bytes> answers = SplitPackets(TakeTx(port));
        Bytes value;
        if (opcode == 0x80 && answers.size() == 1 && FindHeader(answers[0], 7, 0xCB, &value) &&
            value.size() == 4)
            connIds_[port] = (DWORD{value[0]} << 24) | (value[1] << 16) | (value[2] << 8) | value[3];
        return answers;
    }
    BYTE Code(WORD port, BYTE opcode, const Bytes& rest) {
        const auto answers = Send(port, opcode, rest);
        return answers.empty() ? 0 : answers[0].at(0);
    }
    WORD Connect(BYTE scn, const Bytes& target, BYTE expected = kOk) {
        const WORD port = Listening(scn);
        EXPECT_EQ(Code(port, 0x80, ConnectFields(0x2000) + target), expected);
        if (expected != kOk)
            Event(port, PORT_EV_CONNECT_ERR);  // a refused sender drops the link
        return port;
    }
    // A whole SOAP request in one final GET: the response code and text.
    BYTE Ask(WORD port, const std::string& request, std::string* response,
             Bytes* appParams = nullptr) {
        Bytes req = Text(request);
        const auto answers = Send(port, 0x83, Type("x-obex/bt-SOAP") + HEndBody(req));
        if (answers.empty())
            return 0;
        Bytes body;
        if (FindHeader(answers[0], 3, 0x49, &body))
            response->assign(body.begin(), body.end());
        if (appParams)
            FindHeader(answers[0], 3, 0x4C, appParams);
        return answers[0].at(0);
    }
    BYTE PutDocument(WORD port, const std::string& type, const std::string& body,
                     const Bytes& extra = {}) {
        return Code(port, 0x82, Type(type) + extra + HEndBody(Text(body)));
    }

    TempHome home_;
    std::unique_ptr<testsupport::PrivateCups> cups_;
    std::vector<Printed> printed_;
    std::map<WORD, DWORD> connIds_;
    fs::path folder_;
    CBppSrvApi* server_ = nullptr;
    static inline int opens_ = 0, closes_ = 0;
};

TEST_F(BppServerTest, ConnectsTargetsAndTheStatusChannelsPeer) {
    opens_ = closes_ = 0;
    // The status channel serves only once the job channel is open.
    Connect(kStatusScn, HTarget(kPrintingStatus), kInternal);
    // No Target is taken as DirectPrinting: a document is accepted.
    const WORD job = Connect(kJobScn, {});
    EXPECT_EQ(opens_, 1);
    EXPECT_EQ(BppJobChannelState(), kBppOpen);
    EXPECT_EQ(PutDocument(job, kXhtmlType, kXhtml), kOk);
    ASSERT_EQ(printed_.size(), 1u);
    EXPECT_EQ(printed_[0].content, kXhtml);
    EXPECT_EQ(fs::path(printed_[0].path).filename(), "~BPP_TMP.htm");
    EXPECT_TRUE(printed_[0].options.empty());

    Connect(kStatusScn, HTarget(kDirectPrinting), kForbidden);
    ports_.ports[Listening(kStatusScn)].peer[5] ^= 1;  // another device
    Connect(kStatusScn, HTarget(kPrintingStatus), kBadRequest);
    ports_.ports[Listening(kStatusScn)].peer[5] ^= 1;
    const WORD status = Connect(kStatusScn, HTarget(kPrintingStatus));
    EXPECT_EQ(BppStatusChannelState(), kBppOpen);
    // The status channel takes no documents.
    EXPECT_EQ(PutDocument(status, kXhtmlType, kXhtml), kBadRequest);

    EXPECT_EQ(Code(job, 0x81, {}), kOk);
    EXPECT_EQ(BppJobChannelState(), kBppClosed);
    EXPECT_EQ(BppStatusChannelState(), kBppClosed);
    EXPECT_EQ(closes_, 1);

    Bytes other = kDirectPrinting;
    other[3] = 0x20;
    Connect(kJobScn, HTarget(other), kForbidden);
    Connect(kJobScn, HTarget(Bytes(4, 1)), kBadRequest);
}

TEST_F(BppServerTest, SoapRequestsInPacketsAndTheirChannels) {
    const WORD job = Connect(kJobScn, HTarget(kDirectPrinting));
    const std::string request =
        Soap("GetPrinterAttributes", "<RequestedPrinterAttributes><PrinterAttribute>PrinterName"
                                     "</PrinterAttribute><PrinterAttribute>PrinterState"
                                     "</PrinterAttribute></RequestedPrinterAttributes>");
    const size_t third = request.size() / 3;
    EXPECT_EQ(Code(job, 0x03, Type("x-obex/bt-SOAP") + HBody(Text(request.substr(0, third)))),
              kContinue);
    EXPECT_EQ(BppJobChannelState(), kBppGet);
    EXPECT_EQ(Code(job, 0x03, HBody(Text(request.substr(third, third)))), kContinue);
    const auto answers = Send(job, 0x83, HEndBody(Text(request.substr(2 * third))));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].at(0), kOk);
    Bytes body;
    ASSERT_TRUE(FindHeader(answers[0], 3, 0x49, &body));
    ASSERT_EQ(body.back(), 0);  // the text goes with its terminating zero
    const std::string response(body.begin(), body.end() - 1);
    EXPECT_EQ(Child(response, "PrinterName"), "Office");
    EXPECT_EQ(Child(response, "PrinterState"), "idle");
    EXPECT_EQ(Child(response, "OperationStatus"), "0x0000");
    EXPECT_EQ(BppJobChannelState(), kBppOpen);

    // GetEvent belongs to the status channel, CreateJob to the job channel: either elsewhere is
    // refused and ends both channels.
    std::string r;
    const WORD status = Connect(kStatusScn, HTarget(kPrintingStatus));
    EXPECT_EQ(Ask(status, Soap("GetEvent", "<JobId>1</JobId>"), &r), kOk);
    EXPECT_EQ(Child(r, "OperationStatus"), "0x0407");
    EXPECT_EQ(Ask(status, Soap("CreateJob", "<Copies>1</Copies>"), &r), kBadRequest);
    EXPECT_EQ(BppJobChannelState(), kBppClosed);
    const WORD again = Connect(kJobScn, {});
    EXPECT_EQ(Ask(again, Soap("GetEvent", "<JobId>1</JobId>"), &r), kBadRequest);
    EXPECT_EQ(BppJobChannelState(), kBppClosed);
}

TEST_F(BppServerTest, CreateJobPrintsWithItsTicketAndCancelJobEndsIt) {
    const WORD job = Connect(kJobScn, HTarget(kDirectPrinting));
    std::string r;
    Bytes params;
    ASSERT_EQ(Ask(job,
                  Soap("CreateJob", "<JobName>report</JobName><Copies>1</Copies>"
                                    "<DocumentFormat>application/vnd.pwg-xhtml-print+xml:0.95"
                                    "</DocumentFormat>"),
                  &r, &params),
              kOk);
    EXPECT_EQ(Child(r, "JobId"), "1");
    EXPECT_EQ(Child(r, "OperationStatus"), "0x0000");
    EXPECT_EQ(params, (Bytes{3, 4, 0, 0, 0, 1}));

    ASSERT_EQ(Ask(job, Soap("GetJobAttributes", "<JobId>1</JobId><RequestedJobAttributes>"
                                                "<JobAttribute>JobState</JobAttribute>"
                                                "<JobAttribute>JobName</JobAttribute>"
                                                "</RequestedJobAttributes>"),
                  &r),
              kOk);
    EXPECT_EQ(Child(r, "JobState"), "waiting");
    EXPECT_EQ(Child(r, "JobName"), "report");

    // A document without a job id is refused while a job waits for its document.
    EXPECT_EQ(PutDocument(job, kXhtmlType, kXhtml), kBadRequest);
    const WORD job2 = Connect(kJobScn, {});
    ASSERT_EQ(Ask(job2, Soap("CreateJob", "<Copies>1</Copies>"), &r), kOk);
    // A job id the cache does not hold is refused.
    EXPECT_EQ(PutDocument(job2, kXhtmlType, kXhtml, JobIdParam(2)), kBadRequest);
    const WORD job3 = Connect(kJobScn, {});
    ASSERT_EQ(Ask(job3, Soap("CreateJob", "<Copies>1</Copies>"), &r), kOk);
    EXPECT_EQ(PutDocument(job3, kXhtmlType, kXhtml, JobIdParam(1)), kOk);
    ASSERT_EQ(printed_.size(), 1u);
    EXPECT_EQ(printed_[0].options, std::vector<std::string>{"-c1"});

    // A second CreateJob while job 1 exists is refused and closes the connection.
    EXPECT_EQ(Ask(job3, Soap("CreateJob", "<Copies>1</Copies>"), &r), kInternal);
    EXPECT_EQ(BppJobChannelState(), kBppClosed);

    const WORD job4 = Connect(kJobScn, {});
    ASSERT_EQ(Ask(job4, Soap("CreateJob", "<Copies>1</Copies>"), &r), kOk);
    EXPECT_EQ(Ask(job4, Soap("CancelJob", "<JobId>1</JobId>"), &r), kOk);
    EXPECT_EQ(Child(r, "JobId"), "1");
    EXPECT_EQ(Child(r, "OperationStatus"), "0x0000");
    EXPECT_EQ(Ask(job4, Soap("CancelJob", "<JobId>1</JobId>"), &r), kOk);
    EXPECT_EQ(Child(r, "OperationStatus"), "0x0407");
    // The cache is empty again: a document without a job prints.
    EXPECT_EQ(PutDocument(job4, kXhtmlType, kXhtml), kOk);
}

TEST_F(BppServerTest, DocumentsRotateThroughTenFoldersAndOddTypesAreRefused) {
    WORD job = Connect(kJobScn, {});
    for (int i = 0; i < 11; ++i) {
        ASSERT_EQ(PutDocument(job, kXhtmlType, kXhtml + std::to_string(i)), kOk) << i;
        if (i == 0)
            std::ofstream(folder_ / "BPPTEMP0" / "stray.txt") << "x";
    }
    ASSERT_EQ(printed_.size(), 11u);
    EXPECT_EQ(fs::path(printed_[9].path).parent_path().filename(), "BPPTEMP9");
    EXPECT_EQ(fs::path(printed_[10].path).parent_path().filename(), "BPPTEMP0");
    EXPECT_FALSE(fs::exists(folder_ / "BPPTEMP0" / "stray.txt"));  // emptied before use

    EXPECT_EQ(PutDocument(job, "image/jpeg", "\xFF\xD8"), kUnsupportedType);
    EXPECT_EQ(BppJobChannelState(), kBppClosed);

    // An aborted document is closed and deleted.
    job = Connect(kJobScn, {});
    EXPECT_EQ(Code(job, 0x02, Type(kXhtmlType) + HBody(Text("<html>"))), kContinue);
    EXPECT_EQ(BppJobChannelState(), kBppPut);
    const fs::path partial = folder_ / "BPPTEMP1" / "~BPP_TMP.htm";
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_EQ(Code(job, 0xFF, {}), kOk);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(BppJobChannelState(), kBppOpen);
    EXPECT_EQ(printed_.size(), 11u);
}

TEST_F(BppServerTest, OversizedSoapRequestIsRefused) {
    const WORD job = Connect(kJobScn, {});
    const std::string chunk(4000, 'x');
    BYTE code = kContinue;
    size_t sent = 0;
    for (int i = 0; code == kContinue && sent <= kBppMaxSoapRequest; ++i, sent += chunk.size())
        code = Code(job, 0x03, (i == 0 ? Type("x-obex/bt-SOAP") : Bytes{}) + HBody(Text(chunk)));
    EXPECT_EQ(code, 0xCD);
    EXPECT_EQ(BppJobChannelState(), kBppClosed);
}

}  // namespace
