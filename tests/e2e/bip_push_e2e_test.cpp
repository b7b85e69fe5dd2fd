// Imaging between two host processes on one zoriand: a scripted initiator on A connects to the
// image push server of B's connection manager, reads its capabilities and pushes a JPEG and a PNG,
// which land in B's imaging inbox; a name of no image type is refused.
#include "e2e/hosts.h"

#include <filesystem>
#include <fstream>

namespace zorian::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BipPushE2e : public ManagedHosts {
  protected:
    void SetUp() override {
        ManagedHosts::SetUp();
        StartBoth();
    }
    fs::path WriteImage(const std::string& name, const std::string& content) {
        const fs::path path = fs::path(homeA.path()) / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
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

}  // namespace
}  // namespace zorian::testing
