// Basic printing between two host processes on one zoriand: a scripted sender on A asks B's
// printing service for its printer's attributes, creates a job, pushes an XHTML document whose
// image B fetches back from A's referenced-objects server, follows the job on the status channel,
// cancels it, and pushes a vCard; both documents reach B's default printer, a queue of a private
// CUPS scheduler, as PDF.
#include "e2e/hosts.h"
#include "support/child_process.h"
#include "support/private_cups.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace zorian::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                              0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04,
                              0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                              0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Soap(const std::string& action, const std::string& inner) {
    return "SOAPACTION: \"urn:schemas-bluetooth-org:service:Printer:1#" + action +
           "\"\r\n\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
           "<u:" + action + " xmlns:u=\"urn:schemas-bluetooth-org:service:Printer:1\">" + inner +
           "</u:" + action + "></s:Body></s:Envelope>";
}

// The text of the response's element of that name (responses hold plain texts only).
std::string Child(const std::string& response, const std::string& name) {
    const size_t open = response.find("<" + name + ">");
    const size_t close = response.find("</" + name + ">");
    if (open == std::string::npos || close == std::string::npos || close < open)
        return "<none>";
    return response.substr(open + name.size() + 2, close - open - name.size() - 2);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class BppPrintE2e : public ManagedHosts {
  protected:
    void SetUp() override {
        std::string out;
        if (testsupport::RunProgram({"/usr/bin/python3", "-c", "import weasyprint"}, &out, 60s)
                .value_or(1) != 0)
            GTEST_SKIP() << "weasyprint is not installed (Debian package weasyprint)";
        cups.emplace(std::vector<testsupport::CupsPrinter>{
            {"Office", "usb://Acme/Office", false, {}, true}});
        if (!cups->ok())
            GTEST_SKIP() << cups->error();
        ManagedHosts::SetUp();
        StartBoth();
    }
    fs::path WriteA(const std::string& name, const std::string& content) {
        const fs::path path = fs::path(homeA.path()) / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // A SOAP exchange on a channel of A's sender: the response text, the job id (or "-").
    std::string Ask(const std::string& channel, const std::string& request,
                    std::string* jobId = nullptr) {
        const fs::path req = WriteA("soap-request.txt", request);
        const fs::path rsp = fs::path(homeA.path()) / "soap-response.txt";
        a->Do("bpp-soap " + channel + " " + req.string() + " " + rsp.string());
        const std::string ev = a->Await("bpp-soap", 60s).value_or("");
        EXPECT_EQ(ev.rfind("bpp-soap " + channel + " 0 32 ", 0), 0u) << ev;
        if (jobId)
            *jobId = ev.substr(ev.rfind(' ') + 1);
        return ReadFile(rsp);
    }
    std::string Queue() { return ReadFile(fs::path(cups->dir()) / "jobs" / "usb"); }
    bool AwaitPdfs(size_t n) {
        for (int i = 0; i < 1500; ++i) {
            if (Count(Queue(), "%PDF-") >= n)
                return true;
            std::this_thread::sleep_for(40ms);
        }
        return false;
    }

    std::optional<testsupport::PrivateCups> cups;
};

TEST_F(BppPrintE2e, ASenderPrintsADocumentWithAReferencedImageAndACardAndCancelsAJob) {
    b->Do("printer-id USB001 MFG:Acme;MDL:Office;CLS:PRINTER;");
    b->Do("print-service-open");
    const std::string started = b->Do("bpp-server");
    ASSERT_EQ(started.rfind("0x00000000 ", 0), 0u) << started;
    std::istringstream channels(started.substr(11));
    std::string jobScn, statusScn;
    channels >> jobScn >> statusScn;

    std::string gif(reinterpret_cast<const char*>(kGif), sizeof kGif);
    gif += std::string(20000, '\0');  // trailing bytes make the object take several GETs
    WriteA("refs/images/a.gif", gif);
    const std::string refsScn = a->Do("bpp-refs-server " + (fs::path(homeA.path()) / "refs").string());
    ASSERT_NE(refsScn, "0");

    a->Do(std::string("bpp-connect ") + kAddrB + " " + jobScn + " job");
    ASSERT_EQ(a->Await("bpp-open", 60s).value_or(""), "bpp-open job 0 32");

    const std::string attributes = Ask("job", Soap("GetPrinterAttributes", "<RequestedPrinterAttributes/>"));
    EXPECT_EQ(Child(attributes, "PrinterName"), "Office");
    EXPECT_EQ(Child(attributes, "PrinterState"), "idle");
    EXPECT_EQ(Child(attributes, "OperationStatus"), "0x0000");

    std::string jobId;
    const std::string created =
        Ask("job",
            Soap("CreateJob", "<JobName>radio</JobName><Copies>1</Copies><DocumentFormat>"
                              "application/vnd.pwg-xhtml-print+xml:0.95</DocumentFormat>"),
            &jobId);
    EXPECT_EQ(Child(created, "OperationStatus"), "0x0000");
    ASSERT_EQ(jobId, "1");

    const fs::path doc = WriteA(
        "doc.htm",
        "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>r"
        "</title></head><body><p>Printed over the radio</p><img src=\"images/a.gif\"/>"
        "<img src=\"../../secret.gif\"/></body></html>");
    a->Do("bpp-put application/vnd.pwg-xhtml-print+xml:0.95 " + doc.string() + " 1");
    EXPECT_EQ(a->Await("bpp-put", 60s).value_or(""), "bpp-put 0 32");
    // B fetches the image from A piece by piece, each GET at the offset the pieces before it
    // reached, until an answer without a body; the name that would leave its folder is not asked
    // for.
    std::vector<std::string> gets{a->Await("bpp-ref-get", 60s).value_or("")};
    ASSERT_TRUE(AwaitPdfs(1)) << Queue().size();
    a->Drain();
    for (const std::string& e : a->Take("bpp-ref-get"))
        gets.push_back(e);
    size_t offset = 0;
    for (const std::string& e : gets) {
        std::istringstream words(e);
        std::string word, name;
        size_t at = 0, size = 0;
        words >> word >> name >> at >> size;
        EXPECT_EQ(name, "images/a.gif") << e;
        EXPECT_EQ(at, offset) << e;
        offset += size;
    }
    EXPECT_GE(gets.size(), 3u);
    EXPECT_EQ(gets.back().substr(gets.back().rfind(' ')), " 0");
    EXPECT_EQ(offset, gif.size());
    EXPECT_EQ(ReadFile(fs::path(homeB.path()) / "bpp-print" / "BPPTEMP0" / "images" / "a.gif"),
              gif);

    a->Do(std::string("bpp-connect ") + kAddrB + " " + statusScn + " status");
    ASSERT_EQ(a->Await("bpp-open", 60s).value_or(""), "bpp-open status 0 32");
    const std::string event = Ask("status", Soap("GetEvent", "<JobId>1</JobId>"));
    EXPECT_EQ(Child(event, "OperationStatus"), "0x0000");
    EXPECT_NE(Child(event, "JobState"), "");

    const std::string cancelled = Ask("job", Soap("CancelJob", "<JobId>1</JobId>"));
    EXPECT_EQ(Child(cancelled, "OperationStatus"), "0x0000");
    const std::string gone = Ask("status", Soap("GetEvent", "<JobId>1</JobId>"));
    EXPECT_EQ(Child(gone, "OperationStatus"), "0x0407");

    const fs::path card = WriteA("card.vcf",
                                 "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;John\r\nFN:John Smith\r\n"
                                 "TEL;WORK:555-0100\r\nEND:VCARD\r\n");
    a->Do("bpp-put text/x-vcard:2.1 " + card.string());
    EXPECT_EQ(a->Await("bpp-put", 60s).value_or(""), "bpp-put 0 32");
    EXPECT_TRUE(AwaitPdfs(2)) << Queue().size();

    a->Do("bpp-disconnect job");
    EXPECT_TRUE(a->Await("bpp-close", 60s));
}

}  // namespace
}  // namespace zorian::testing
