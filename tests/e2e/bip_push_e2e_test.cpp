// Imaging between two host processes on one zoriand: a scripted initiator on A connects to the
// image push server of B's connection manager, reads its capabilities and pushes a JPEG and a PNG,
// which land in B's imaging inbox; a name of no image type is refused. In the print flavour the
// images go to B's default printer, a queue of a private CUPS scheduler.
#include "e2e/hosts.h"
#include "support/private_cups.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace zorian::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BipPushE2e : public ManagedHosts {
  protected:
    void SetUp() override {
        // Started first: the hosts reach it through the environment they inherit.
        cups.emplace(std::vector<testsupport::CupsPrinter>{
            {"Photo", "usb://Acme/Photo", false, {}, true}});
        ManagedHosts::SetUp();
        StartBoth();
    }
    fs::path WriteImage(const std::string& name, const std::string& content) {
        const fs::path path = fs::path(homeA.path()) / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::optional<testsupport::PrivateCups> cups;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(BipPushE2e, AJpegAndAPngPushedFromAnotherHostLandInTheInbox) {
    const std::string started = b->Do("bip-server 0");
    ASSERT_EQ(started.rfind("0x00000000 ", 0), 0u) << started;
    const std::string scn = started.substr(11);
    ASSERT_NE(scn, "0");

    a->Do(std::string("bip-connect ") + kAddrB + " " + scn);
    ASSERT_EQ(a->Await("bip-open", 60s).value_or(""), "bip-open 0 32");
    a->Do("bip-capabilities");
    EXPECT_EQ(a->Await("bip-capabilities", 60s).value_or(""), "bip-capabilities 0 32 356");

    std::string jpeg = "\xFF\xD8\xFF\xE0";
    for (int i = 0; i < 5000; ++i)
        jpeg.push_back(static_cast<char>(i * 31));
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(3000, 'p');
    a->Do("bip-push holiday.jpg " + WriteImage("holiday.jpg", jpeg).string());
    EXPECT_EQ(a->Await("bip-put", 60s).value_or(""), "bip-put 0 32 1000001");
    a->Do("bip-push chart.png " + WriteImage("chart.png", png).string());
    EXPECT_EQ(a->Await("bip-put", 60s).value_or(""), "bip-put 0 32 1000001");
    // Not an image type: refused with "precondition failed".
    a->Do("bip-push notes.txt " + WriteImage("notes.txt", "text").string());
    EXPECT_EQ(a->Await("bip-put", 60s).value_or(""), "bip-put 1 76 -");
    a->Do("bip-close");
    EXPECT_TRUE(a->Await("bip-close", 60s));

    const fs::path inbox = fs::path(homeB.path()) / "imaging";
    EXPECT_EQ(ReadFile(inbox / "holiday.jpg"), jpeg);
    EXPECT_EQ(ReadFile(inbox / "chart.png"), png);
    EXPECT_FALSE(fs::exists(inbox / "notes.txt"));
}

TEST_F(BipPushE2e, ThePrintFlavourPrintsAPushedJpegOnTheDefaultPrinter) {
    if (!cups->ok())
        GTEST_SKIP() << cups->error();
    b->Do("printer-id USB001 MFG:Acme;MDL:Photo;CLS:PRINTER;");
    b->Do("print-service-open");
    const std::string started = b->Do("bip-server 1");
    ASSERT_EQ(started.rfind("0x00000000 ", 0), 0u) << started;
    a->Do(std::string("bip-connect ") + kAddrB + " " + started.substr(11));
    ASSERT_EQ(a->Await("bip-open", 60s).value_or(""), "bip-open 0 32");
    std::string jpeg = "\xFF\xD8\xFF\xE1";
    for (int i = 0; i < 3000; ++i)
        jpeg.push_back(static_cast<char>(i * 7));
    a->Do("bip-push print.jpg " + WriteImage("print.jpg", jpeg).string());
    EXPECT_EQ(a->Await("bip-put", 60s).value_or(""), "bip-put 0 32 1000001");
    // A PNG name whose content is no PNG is stored but not printed.
    a->Do("bip-push fake.png " + WriteImage("fake.png", "not an image").string());
    EXPECT_EQ(a->Await("bip-put", 60s).value_or(""), "bip-put 0 32 1000001");
    a->Do("bip-close");
    EXPECT_TRUE(a->Await("bip-close", 60s));

    const fs::path queue = fs::path(cups->dir()) / "jobs" / "usb";
    std::string printed;
    for (int i = 0; i < 500 && printed.size() < jpeg.size(); ++i) {
        std::this_thread::sleep_for(20ms);
        printed = ReadFile(queue);
    }
    EXPECT_EQ(printed, jpeg);
    // Nothing is kept once printed.
    EXPECT_TRUE(fs::is_empty(fs::path(homeB.path()) / "imaging-print"));
}

}  // namespace
}  // namespace zorian::testing
