// vCards laid out as XHTML pages through the suite's PIM library: slots filled in order, pages
// split, field markers with their fallbacks, card text escaped; the installed templates give
// pages xmllint accepts; and the HTML print program renders a page with its image to PDF and
// queues it on a private CUPS printer.
#include "printing/bpp_print_program.h"
#include "support/built_programs.h"
#include "printing/bpp_vcard_pages.h"
#include "support/child_process.h"
#include "support/private_cups.h"
#include "support/temp_home.h"
#include "win32/library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Card(const std::string& fn, const std::string& extra = "") {
    return "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:" + fn + "\r\n" + extra + "END:VCARD\r\n";
}

class BppPagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(home_.path()) / "pages";
        fs::create_directories(dir_);
    }
    fs::path Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return dir_ / name;
    }
    TempHome home_;
    fs::path dir_;
};

TEST_F(BppPagesTest, TenCardsOnFourSlotPagesOfEight) {
    std::string cards;
    for (int i = 0; i < 10; ++i)
        cards += Card("Card" + std::to_string(i));
    const fs::path vcf = Write("cards.vcf", cards);
    const fs::path tmpl =
        Write("t.htm", "<p>_B_1[_F_FN]_E_ _B_2[_F_FN]_E_ _B_3[_F_FN]_E_ _B_4[_F_FN]_E_</p>");
    ASSERT_EQ(BppFormatVCards(vcf.string(), 8, tmpl.string(), dir_.string()), 0u);
    const std::vector<std::string> pages = BppPagesOf(dir_.string());
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(Read(pages[0]), "<p>[Card0] [Card1] [Card2] [Card3]</p>");
    EXPECT_EQ(Read(pages[1]), "<p>[Card4] [Card5] [Card6] [Card7]</p>");
    EXPECT_EQ(Read(pages[2]), "<p>[Card8] [Card9]  </p>");  // the empty slots are gone

    const fs::path noSlot = Write("none.htm", "<p>_B_2[_F_FN]_E_</p>");
    const fs::path out = dir_ / "none";
    fs::create_directories(out);
    EXPECT_EQ(BppFormatVCards(vcf.string(), 8, noSlot.string(), out.string()), kBppNoCardWritten);
    EXPECT_TRUE(BppPagesOf(out.string()).empty());
    EXPECT_EQ(BppFormatVCards(vcf.string(), 8, (dir_ / "missing.htm").string(), out.string()), 2u);
}

TEST_F(BppPagesTest, FieldMarkersTheirFallbacksAndEscaping) {
    const fs::path vcf = Write(
        "c.vcf", Card("A <b>&amp; \"B\"", "N:Smith;John\r\nTEL;HOME:555-1\r\nTEL;CELL:555-2\r\n") +
                     Card("C", "TEL;TYPE=WORK:555-3\r\nTEL;HOME:555-4\r\n"));
    const fs::path tmpl = Write("t.htm",
                                "_B_1{_F_FN|_F_N|_F_N__1|_F_TEL_WORK_0_TEL_HOME_0|_F_TEL_PAGER_0|"
                                "_F_BOGUS}_E__B_2{_F_TEL_WORK_0_TEL_HOME_0}_E_");
    ASSERT_EQ(BppFormatVCards(vcf.string(), 0, tmpl.string(), dir_.string()), 0u);
    const auto pages = BppPagesOf(dir_.string());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(Read(pages[0]),
              "{A &lt;b&gt;&amp;amp; &quot;B&quot;|Smith;John|John|555-1||}{555-3}");
}

TEST_F(BppPagesTest, InstalledTemplatesGiveValidPages) {
    const fs::path vcf =
        Write("c.vcf", Card("Ann <Ltd>", "ORG:Acme & Co\r\nTEL;WORK:1\r\nEMAIL:a@b\r\n") +
                           Card("Bob", "TEL;HOME:2\r\n"));
    for (bool phoneBook : {false, true}) {
        const fs::path out = dir_ / (phoneBook ? "book" : "cards");
        fs::create_directories(out);
        ASSERT_EQ(BppFormatVCards(vcf.string(), 8, BppTemplatePath(phoneBook), out.string()), 0u);
        const auto pages = BppPagesOf(out.string());
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(Read(pages[0]).find("_B_"), std::string::npos);
        std::string output;
        auto rc = testsupport::RunProgram({"xmllint", "--noout", "--nonet", "--dtdvalid",
                                           std::string(testsupport::SourceFolder()) +
                                               "/tests/printing/bpp_schemas/xhtml-print-pages.dtd",
                                           pages[0]},
                                          &output, std::chrono::seconds(20));
        if (!rc && output.empty())
            GTEST_SKIP() << "xmllint did not run (package libxml2-utils)";
        EXPECT_EQ(rc.value_or(-1), 0) << output;
    }
}

// A 1x1 GIF: the image the document references, stored beside it as the referenced-object
// client stores it.
const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                              0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04,
                              0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                              0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

TEST_F(BppPagesTest, PrintProgramRendersToPdfOnTheDefaultPrinter) {
    std::string out;
    if (testsupport::RunProgram({"/usr/bin/python3", "-c", "import weasyprint"}, &out,
                                std::chrono::seconds(60))
            .value_or(1) != 0)
        GTEST_SKIP() << "weasyprint is not installed (Debian package weasyprint): " << out;
    testsupport::PrivateCups cups({{"Office", "usb://Acme/Laser", false, {}, true}});
    if (!cups.ok())
        GTEST_SKIP() << "no CUPS scheduler: " << cups.error();
    fs::create_directories(dir_ / "images");
    std::ofstream(dir_ / "images" / "a.gif", std::ios::binary)
        .write(reinterpret_cast<const char*>(kGif), sizeof kGif);
    const fs::path doc = Write(
        "~BPP_TMP.htm",
        "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t"
        "</title></head><body><p>Printed over the radio</p><img src=\"images/a.gif\"/>"
        "<img src=\"file:///etc/hostname\"/><img src=\"http://192.0.2.1/x.gif\"/></body></html>");
    const std::string program = win32::SuiteDirectory() + "/" + kBppPrintProgram;
    const auto started = std::chrono::steady_clock::now();
    auto rc = testsupport::RunProgram({program, "-c1", "-o1", doc.string()}, &out,
                                      std::chrono::seconds(120));
    ASSERT_EQ(rc.value_or(-1), 0) << out;
    // Refused addresses are not waited for: nothing reaches the network.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    std::string job;
    for (int i = 0; i < 250 && job.size() < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        job = Read(fs::path(cups.dir()) / "jobs" / "usb");
    }
    EXPECT_EQ(job.substr(0, 5), "%PDF-");
}

}  // namespace
