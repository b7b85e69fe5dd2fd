// The printer side's SOAP: responses built from printer and job records, the content length,
// the action of a request, the request readers, the job ticket and the print options.
#include "printing/bpp_files.h"
#include "support/built_programs.h"
#include "printing/bpp_soap.h"
#include "printing/bpp_xml.h"
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Request(const std::string& action, const std::string& inner) {
    return "POST /printer HTTP/1.1\r\nSOAPACTION: \"urn:schemas-bluetooth-org:service:Printer:1#" +
           action +
           "\"\r\n\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
           "<u:" + action + " xmlns:u=\"urn:schemas-bluetooth-org:service:Printer:1\">" + inner +
           "</u:" + action + "></s:Body></s:Envelope>";
}

// The response element's children by name, read back through an XML parser.
std::vector<std::string> ResponseChildren(const std::string& response) {
    const size_t body = response.find("\r\n\r\n");
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(response.c_str() + body + 4)) << response;
    std::vector<std::string> names;
    for (pugi::xml_node c : doc.document_element().first_child().first_child().children())
        names.emplace_back(c.name());
    return names;
}

std::string ChildText(const std::string& response, const char* name) {
    const size_t body = response.find("\r\n\r\n");
    pugi::xml_document doc;
    doc.load_string(response.c_str() + body + 4);
    return doc.document_element().first_child().first_child().child(name).child_value();
}

BppPrinterRecord Printer() {
    BppPrinterRecord p;
    p.name = "office";
    p.location = "hall";
    p.jobCount = 3;
    p.devMode.fields = kDmOrientation | kDmDuplex | kDmPaperSize | kDmPrintQuality | kDmColor;
    p.devMode.orientation = kDmOrientLandscape;
    p.devMode.duplex = kDmDuplexSimplex;
    p.devMode.paperSize = 9;
    p.devMode.printQuality = kDmResHigh;
    p.devMode.color = kDmColorColor;
    return p;
}

TEST(BppSoapTest, EnvelopeAndContentLengthCountTheBodyBytes) {
    EXPECT_EQ(BppEnvelopeStart().substr(0, 24), "CONTENT-LENGTH: XXXXXX\r\n");
    struct Case {
        size_t bodyBytes;
        const char* field;
    } const cases[] = {{1234, "1234  "}, {123456, "123456"}, {0, "0     "}};
    for (const Case& c : cases) {
        std::string text = std::string(BppEnvelopeStart().substr(0, 67)) + std::string(c.bodyBytes, 'b');
        ASSERT_TRUE(BppSetContentLength(&text));
        EXPECT_EQ(text.substr(16, 8), std::string(c.field) + "\r\n") << c.bodyBytes;
    }
    std::string tooLong = std::string(BppEnvelopeStart().substr(0, 67)) + std::string(1000000, 'b');
    EXPECT_FALSE(BppSetContentLength(&tooLong));
    std::string noHeaderEnd = "CONTENT-LENGTH: XXXXXX\r\nbody";
    EXPECT_FALSE(BppSetContentLength(&noHeaderEnd));
    std::string noPlaceholder = "CONTENT-LENGTH: 12\r\n\r\nbody";
    EXPECT_FALSE(BppSetContentLength(&noPlaceholder));

    const std::string r = BppJobResponse("CancelJobResponse", 1, kBppStatusOk);
    const size_t body = r.find("\r\n\r\n") + 4;
    EXPECT_EQ(std::stoul(r.substr(16, 6)), r.size() - body);
    EXPECT_EQ(r.substr(r.size() - 26), "  </s:Body>\r\n</s:Envelope>");
}

TEST(BppSoapTest, ActionIsTheLastWordOfTheSoapActionLine) {
    struct Case {
        const char* request;
        const char* action;  // null: none
    } const cases[] = {
        {"SOAPACTION: \"urn:schemas-bluetooth-org:service:Printer:1#GetJobAttributes\"\r\n\r\n",
         "GetJobAttributes"},
        {"x\r\nSOAPACTION: CancelJob\n", "CancelJob"},
        {"soapaction: \"x#CreateJob\"\r\n", nullptr},  // the header name is matched as written
        {"SOAPACTION: \"x#ANameThatIsFarTooLongForAnyActionXYZ\"\r\n", nullptr},
    };
    for (const Case& c : cases) {
        auto action = BppSoapAction(c.request);
        if (c.action)
            EXPECT_EQ(action.value_or("-"), c.action) << c.request;
        else
            EXPECT_FALSE(action) << c.request;
    }
}

TEST(BppSoapTest, GetPrinterAttributesWritesWhatIsAskedInItsOrder) {
    BppNameList names;
    ASSERT_EQ(BppSoapAttributes(Request("GetPrinterAttributes",
                                        "<RequestedPrinterAttributes>"
                                        "<PrinterAttribute>QueuedJobCount</PrinterAttribute>"
                                        "<PrinterAttribute>printerstate</PrinterAttribute>"
                                        "</RequestedPrinterAttributes>"),
                                "GetPrinterAttributes", nullptr, "RequestedPrinterAttributes",
                                "PrinterAttribute", &names),
              kBppXmlOk);
    const std::string r = BppGetPrinterAttributesResponse(names, Printer(), kBppStatusOk);
    EXPECT_EQ(ResponseChildren(r),
              (std::vector<std::string>{"PrinterState", "QueuedJobCount", "OperationStatus"}));
    EXPECT_EQ(ChildText(r, "QueuedJobCount"), "3");

    const std::string all = BppGetPrinterAttributesResponse({}, Printer(), kBppStatusOk);
    EXPECT_EQ(ResponseChildren(all).size(), 20u);
    EXPECT_EQ(ChildText(all, "ColorSupported"), "true");
    EXPECT_NE(all.find("<SidesSupported><Sides>one-sided</Sides>\n</SidesSupported>\n"),
              std::string::npos);
    EXPECT_NE(all.find("<MediaSize>iso_a4_210x297mm</MediaSize>"), std::string::npos);
    EXPECT_NE(all.find("<Orientation>landscape</Orientation>"), std::string::npos);
    EXPECT_NE(all.find("<PrintQuality>high</PrintQuality>\n</PrintQualitySupported>"),
              std::string::npos);
    EXPECT_EQ(all.find("<PrintQuality>normal"), std::string::npos);
}

TEST(BppSoapTest, SpoolerTextsAreEscapedInTheResponse) {
    BppPrinterRecord p = Printer();
    p.name = "a<b>&\"c\x01";
    const std::string r = BppGetPrinterAttributesResponse({"PrinterName"}, p, kBppStatusOk);
    EXPECT_EQ(ChildText(r, "PrinterName"), "a<b>&\"c");
}

TEST(BppSoapTest, PrinterAndJobStatesMapToTheirTexts) {
    struct PrinterCase {
        DWORD status;
        const char* state;
        const char* reasons;
    } const printers[] = {
        {kBppPrinterPaused | kBppPrinterPaperJam, "stopped", "media-jam"},
        {kBppPrinterError, "stopped", "attention-required"},
        {kBppPrinterPaused, "stopped", "paused"},
        {kBppPrinterNoToner, "stopped", "marker-supply-empty"},
        {kBppPrinterPrinting, "processing", "none"},
        {0, "idle", "none"},
    };
    for (const PrinterCase& c : printers) {
        BppPrinterRecord p;
        p.status = c.status;
        EXPECT_STREQ(BppPrinterState(p), c.state) << c.status;
        EXPECT_STREQ(BppPrinterStateReasons(p), c.reasons) << c.status;
    }
    struct JobCase {
        DWORD status;
        const char* state;
    } const jobs[] = {
        {0, "waiting"},
        {kBppJobSpooling, "printing"},
        {kBppJobPaused | kBppJobPrinting, "printing"},
        {kBppJobPaused, "stopped"},
        {kBppJobPrinted, "completed"},
        {kBppJobDeleted, "cancelled"},
        {kBppJobPaperOut, "waiting"},
        {0x200, "unknown"},
    };
    for (const JobCase& c : jobs) {
        BppSpoolerJob j;
        j.status = c.status;
        EXPECT_STREQ(BppJobState(j), c.state) << c.status;
    }
}

TEST(BppSoapTest, GetEventAndJobAttributesCarryTheJob) {
    BppSpoolerJob job;
    job.status = kBppJobPrinting;
    job.user = "ann";
    BppPrinterRecord p = Printer();
    const std::string event = BppGetEventResponse(1, &job, p, kBppStatusOk);
    EXPECT_EQ(ResponseChildren(event),
              (std::vector<std::string>{"JobId", "JobState", "PrinterState", "PrinterStateReasons",
                                        "OperationStatus"}));
    EXPECT_EQ(ChildText(event, "JobState"), "printing");
    const std::string noJob = BppGetEventResponse(4, nullptr, p, kBppStatusNoSuchJob);
    EXPECT_EQ(ResponseChildren(noJob).size(), 4u);

    const std::string attrs =
        BppGetJobAttributesResponse({"JobOriginatingUserName"}, 1, job, "doc", kBppStatusOk);
    EXPECT_EQ(ResponseChildren(attrs),
              (std::vector<std::string>{"JobId", "JobOriginatingUserName", "OperationStatus"}));
    EXPECT_EQ(ChildText(attrs, "JobOriginatingUserName"), "ann");
    EXPECT_EQ(ResponseChildren(BppJobResponse("CancelJobResponse", 0, kBppStatusNoSuchJob)),
              (std::vector<std::string>{"OperationStatus"}));
}

TEST(BppSoapTest, CreateJobAnswersFormatAndTicket) {
    struct Case {
        const char* inner;
        const char* status;
        DWORD accepted;
        DWORD refused;
    } const cases[] = {
        {"<DocumentFormat>text/plain</DocumentFormat><Copies>1</Copies>", "0x040a", 0, 0},
        {"<DocumentFormat>text/x-vcard:2.1</DocumentFormat><Copies>2</Copies>", "0x0001", 0,
         kDmCopies},
        {"<JobName>j</JobName><Copies>1</Copies><MediaSize>ISO_A4_210X297MM</MediaSize>", "0x0000",
         kDmCopies | kDmPaperSize, 0},
        {"<MediaSize>na_letter_8.5x11in</MediaSize>", "0x0001", 0, kDmPaperSize},
        // Sides is held to the printer's setting like the orientation.
        {"<Sides>one-sided</Sides><OrientationRequested>landscape</OrientationRequested>",
         "0x0000", kDmDuplex | kDmOrientation, 0},
        {"<Sides>two-sided-long-edge</Sides>", "0x0001", 0, kDmDuplex},
        {"<OrientationRequested>portrait</OrientationRequested>", "0x0001", 0, kDmOrientation},
        {"<NumberUp>0</NumberUp><PrintQuality>high</PrintQuality>", "0x0000",
         kDmNumberUp | kDmPrintQuality, 0},
        {"<NumberUp>2</NumberUp><PrintQuality>draft</PrintQuality>", "0x0001", 0,
         kDmNumberUp | kDmPrintQuality},
        {"<MediaType>glossy</MediaType>", "0x0001", 0, kDmMediaType},
    };
    for (const Case& c : cases) {
        auto result = BppCreateJobResponse(Request("CreateJob", c.inner), Printer(), 1);
        ASSERT_TRUE(result) << c.inner;
        EXPECT_EQ(ChildText(result->response, "OperationStatus"), c.status) << c.inner;
        EXPECT_EQ(ChildText(result->response, "JobId"), "1");
        EXPECT_EQ(result->ticket.accepted, c.accepted) << c.inner;
        EXPECT_EQ(result->ticket.refused, c.refused) << c.inner;
    }
    auto named = BppCreateJobResponse(Request("CreateJob", "<JobName>report</JobName>"),
                                      Printer(), 1);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->jobName, "report");
    EXPECT_FALSE(BppCreateJobResponse(Request("CreateJob", ""), Printer(), 1));
    EXPECT_FALSE(BppCreateJobResponse(Request("CancelJob", "<JobId>1</JobId>"), Printer(), 1));
}

TEST(BppSoapTest, MediaTypeTicketCarriesTheAcceptedType) {
    BppPrinterRecord p = Printer();
    p.devMode.fields |= kDmMediaType;
    p.devMode.mediaType = 2;
    p.mediaTypes = {1, 2};
    p.mediaTypeNames = {"stationery", "photographic-glossy"};
    BppPrintTicket t;
    EXPECT_TRUE(BppParseJobTicket({{"MediaType", "Photographic-Glossy"}}, p, &t));
    EXPECT_EQ(BppPrintOptionArgs(t), (std::vector<std::string>{"-t2"}));
    EXPECT_FALSE(BppParseJobTicket({{"MediaType", "stationery"}}, p, &t));
}

TEST(BppSoapTest, PrintOptionsInOrderInHexadecimal) {
    BppPrintTicket t;
    t.accepted = kDmCopies | kDmOrientation | kDmPrintQuality;
    t.refused = kDmDuplex;
    t.copies = 1;
    t.duplex = 2;
    t.orientation = 2;
    t.printQuality = kDmResHigh;
    EXPECT_EQ(BppPrintOptionArgs(t), (std::vector<std::string>{"-c1", "-o2", "-qfffffffc"}));
    t.accepted = kDmPaperSize | kDmNumberUp;
    t.paperSize = 26;
    t.numberUp = 2;
    EXPECT_EQ(BppPrintOptionArgs(t), (std::vector<std::string>{"-n2", "-s1a"}));
}

TEST(BppSoapTest, MediaTableByCodeAndName) {
    EXPECT_STREQ(BppMediaName(9), "iso_a4_210x297mm");
    EXPECT_STREQ(BppMediaName(2), "na_letter_8.5x11in");
    EXPECT_EQ(BppMediaName(24), nullptr);
    EXPECT_EQ(BppMediaCode("iso_a4_210x297mm"), 9);
    EXPECT_EQ(BppMediaCode("NA_LETTER_8.5X11IN"), 1);
    EXPECT_EQ(BppMediaCode("iso_b5-extra_201x276mm"), 65);
    EXPECT_EQ(BppMediaCode("a4"), 0);
}

TEST(BppXmlTest, RequestReaders) {
    DWORD jobId = 0;
    BppNameList names;
    // The request element only has to contain the action, whatever its prefix.
    EXPECT_EQ(BppSoapAttributes(Request("GetJobAttributes",
                                        "<JobId>7</JobId><RequestedJobAttributes>"
                                        "<JobAttribute>JobState</JobAttribute>"
                                        "<Other>x</Other></RequestedJobAttributes>"),
                                "GetJobAttributes", &jobId, "RequestedJobAttributes",
                                "JobAttribute", &names),
              kBppXmlOk);
    EXPECT_EQ(jobId, 7u);
    EXPECT_EQ(names, BppNameList{"JobState"});

    struct Case {
        std::string request;
        const char* container;
        DWORD result;
    } const cases[] = {
        {Request("GetJobAttributes", "<JobId>7</JobId>"), nullptr, kBppXmlOk},
        {Request("GetEvent", "<JobId>7</JobId>"), nullptr, kBppXmlWrongAction},
        {Request("GetJobAttributes", "<JobId>-1</JobId>"), nullptr, kBppXmlMissing},
        {Request("GetJobAttributes", "<JobId>7</JobId>"), "RequestedJobAttributes",
         kBppXmlMissing},
        {"SOAPACTION: x\r\n<s:Envelope/>", nullptr, kBppXmlMissing},  // no header end
        {"SOAPACTION: x\r\n\r\n<s:Envelope><s:Body>", nullptr, kBppXmlNone},
        {"SOAPACTION: x\r\n\r\n<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
         "<s:Envelope><s:Body><u:GetJobAttributes><JobId>&x;</JobId></u:GetJobAttributes>"
         "</s:Body></s:Envelope>",
         nullptr, kBppXmlMissing},  // entities are not expanded: the id does not read
    };
    for (const Case& c : cases) {
        BppNameList list;
        EXPECT_EQ(BppSoapAttributes(c.request, "GetJobAttributes", &jobId, c.container,
                                    "JobAttribute", &list),
                  c.result)
            << c.request;
    }
    names.clear();
    EXPECT_EQ(BppSoapAttributes(Request("GetPrinterAttributes",
                                        "<RequestedPrinterAttributes/>"),
                                "GetPrinterAttributes", nullptr, "RequestedPrinterAttributes",
                                "PrinterAttribute", &names),
              kBppXmlOk);
    EXPECT_TRUE(names.empty());
}

TEST(BppXmlTest, LayoutOptionsOfTheDescription) {
    struct Case {
        const char* description;
        LONG cards;
        DWORD layout;
    } const cases[] = {
        {"<CardsPerPage>4</CardsPerPage><CardLayout>phone-book</CardLayout>", 4, 1},
        {"<cardsperpage>2</cardsperpage><CARDLAYOUT>Business-Card</CARDLAYOUT>", 2, 0},
        {"<CardLayout>poster</CardLayout><Other>1</Other>", 8, 0},
        {"<CardsPerPage>4", 8, 0},  // does not load: nothing changes
    };
    for (const Case& c : cases) {
        LONG cards = 8;
        DWORD layout = 0;
        BppReadLayoutOptions(c.description, &cards, &layout);
        EXPECT_EQ(cards, c.cards) << c.description;
        EXPECT_EQ(layout, c.layout) << c.description;
    }
}

TEST(BppXmlTest, RelativeReferencesAndTheirPaths) {
    struct Case {
        const char* ref;
        bool relative;
    } const cases[] = {
        {"images/a.gif", true},           {"./b.png", true},
        {"a.gif#top", true},              {"http://host/a.gif", false},
        {"//host/a.gif", false},          {"a.gif?x=1", false},
        {"mailto:x@y", false},            {"file:///etc/passwd", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BppIsRelativeReference(c.ref), c.relative) << c.ref;

    struct PathCase {
        const char* ref;
        const char* path;  // null: not fetched
    } const paths[] = {
        {"images/a.gif", "/d/images/a.gif"}, {"./b.png", "/d/b.png"},
        {"images\\c.gif", "/d/images/c.gif"}, {"../../x.gif", nullptr},
        {"images/../../x.gif", nullptr},      {"images\\..\\x.gif", nullptr},
        {"/etc/passwd", nullptr},             {"\\x.gif", nullptr},
        {"c:x.gif", nullptr},                 {"images//x.gif", nullptr},
        {"", nullptr},
    };
    for (const PathCase& c : paths) {
        auto p = BppReferencePath("/d", c.ref);
        if (c.path)
            EXPECT_EQ(p.value_or("-"), c.path) << c.ref;
        else
            EXPECT_FALSE(p) << c.ref;
    }
}

TEST(BppXmlTest, ReferencesOfAnXhtmlFileInEachEncoding) {
    const std::string doc =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//PWG//DTD XHTML-Print 1.0//EN\" "
        "\"http://www.xhtml-print.org/xhtml-print/xhtml-print10.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body background=\"bg.gif\">"
        "<p>&#169;</p><img src=\"images/a.gif\"/><img src=\"http://host/b.gif\"/></body></html>";
    const auto dir = std::filesystem::temp_directory_path() / "bpp_refs_test";
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    std::string be = "\xFE\xFF", le = "\xFF\xFE";
    for (char c : doc) {
        be += '\0';
        be += c;
        le += c;
        le += '\0';
    }
    for (const std::string& path :
         {write("utf8.htm", doc), write("be.htm", be), write("le.htm", le)}) {
        std::vector<std::string> refs;
        EXPECT_EQ(BppCollectRelativeReferences(path, &refs), kBppXmlOk) << path;
        EXPECT_EQ(refs, (std::vector<std::string>{"bg.gif", "images/a.gif"})) << path;
    }
    std::vector<std::string> refs;
    EXPECT_EQ(BppCollectRelativeReferences(
                  write("none.htm", "<html><body><p>no pictures here</p></body></html>"), &refs),
              kBppXmlNone);
    EXPECT_EQ(BppCollectRelativeReferences(write("short.htm", "<html/>"), &refs), kBppXmlMissing);
    EXPECT_EQ(BppCollectRelativeReferences((dir / "missing.htm").string(), &refs), 2u);
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// xmllint's verdict on the bodies of our responses against the schemas of the tests, written
// from the profile's published formats.
TEST(BppSoapTest, ResponsesValidateAgainstTheProfileSchemas) {
    BppSpoolerJob job;
    job.status = kBppJobPrinted;
    job.user = "ann";
    BppPrinterRecord stopped = Printer();
    stopped.status = kBppPrinterPaperJam;
    stopped.devMode.fields = 0;
    const std::string responses[] = {
        BppGetPrinterAttributesResponse({}, Printer(), kBppStatusOk),
        BppGetPrinterAttributesResponse({}, stopped, kBppStatusOk),
        BppGetJobAttributesResponse({}, 1, job, nullptr, kBppStatusOk),
        BppGetEventResponse(1, &job, Printer(), kBppStatusOk),
        BppGetEventResponse(2, nullptr, stopped, kBppStatusNoSuchJob),
        BppJobResponse("CreateJobResponse", 1, kBppStatusTicketRefused),
        BppJobResponse("CancelJobResponse", 0, kBppStatusNoSuchJob),
    };
    const auto dir = std::filesystem::temp_directory_path() / "bpp_schema_test";
    std::filesystem::create_directories(dir);
    int n = 0;
    for (const std::string& r : responses) {
        const auto file = dir / ("response" + std::to_string(++n) + ".xml");
        std::ofstream(file, std::ios::binary) << r.substr(r.find("\r\n\r\n") + 4);
        std::string output;
        auto rc = testsupport::RunProgram({"xmllint", "--noout", "--nonet", "--schema",
                                           std::string(testsupport::SourceFolder()) +
                                               "/tests/printing/bpp_schemas/soap-envelope.xsd",
                                           file.string()},
                                          &output, std::chrono::seconds(20));
        if (!rc && output.empty())
            GTEST_SKIP() << "xmllint did not run (package libxml2-utils)";
        EXPECT_EQ(rc.value_or(-1), 0) << output << r;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
