// File transfer between two host processes on one zoriand: the FTP client engine on A browses,
// puts, gets, creates and deletes on the FTP server engine of B; a transfer cut off by a dropped
// link leaves nothing under the file's name; OBEX authentication works both ways against a
// peer that challenges.
#include "e2e/agent_client.h"

#include <filesystem>
#include <fstream>

namespace zorian::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kAddrA[] = "00:00:00:0a:0a:0a";
constexpr char kAddrB[] = "00:00:00:0b:0b:0b";

void WriteFile(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class FtpE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon_.emplace(std::vector<std::string>{"--acl-idle-ms", "600000"});
        ASSERT_EQ(daemon_->Ctl({"create", kAddrA, "Host A", "000104"}), 0);
        ASSERT_EQ(daemon_->Ctl({"create", kAddrB, "Host B", "000104"}), 0);
        a_.emplace(*daemon_, kAddrA);
        b_.emplace(*daemon_, kAddrB);
        a_->Do("start");
        b_->Do("start");
        share_ = fs::path(b_->home()) / "share";
        local_ = fs::path(a_->home()) / "local";
        fs::create_directories(share_);
        fs::create_directories(local_);
    }

    void OpenTo(int scn) {
        a_->Do("ftp-open " + std::string(kAddrB) + " " + std::to_string(scn));
    }

    std::optional<Daemon> daemon_;
    std::optional<HostAgent> a_;
    std::optional<HostAgent> b_;
    fs::path share_;
    fs::path local_;
};

TEST_F(FtpE2e, BrowsesPutsGetsAndManagesFolders) {
    WriteFile(share_ / "remote.txt", std::string(100000, 'r'));
    WriteFile(local_ / "mine.bin", std::string(300000, 'm'));
    b_->Do("ftp-server 3 " + share_.string());
    OpenTo(3);
    ASSERT_EQ(a_->Await("ftp-open", 60s).value_or(""), "ftp-open 00000000");

    a_->Do("ftp-list");
    EXPECT_EQ(a_->Await("ftp-list", 60s).value_or(""), "ftp-list 00000000 remote.txt");
    a_->Do("ftp-get remote.txt " + local_.string());
    EXPECT_EQ(a_->Await("ftp-get", 120s).value_or(""), "ftp-get remote.txt 00000000");
    EXPECT_EQ(ReadFile(local_ / "remote.txt"), std::string(100000, 'r'));

    // A new folder is entered when it is made; what goes there lands in it.
    a_->Do("ftp-mkdir docs");
    EXPECT_EQ(a_->Await("ftp-mkdir", 60s).value_or(""), "ftp-mkdir docs 00000000");
    a_->Do("ftp-put " + (local_ / "mine.bin").string());
    EXPECT_EQ(a_->Await("ftp-put", 120s).value_or(""), "ftp-put mine.bin 00000000");
    EXPECT_EQ(ReadFile(share_ / "docs" / "mine.bin"), std::string(300000, 'm'));
    a_->Do("ftp-cd ..");
    EXPECT_EQ(a_->Await("ftp-cd", 60s).value_or(""), "ftp-cd 2 00000000");
    a_->Do("ftp-list");
    EXPECT_EQ(a_->Await("ftp-list", 60s).value_or(""), "ftp-list 00000000 docs/|remote.txt");

    a_->Do("ftp-rm docs");  // not empty
    EXPECT_EQ(a_->Await("ftp-rm", 60s).value_or(""), "ftp-rm docs 81000116");
    a_->Do("ftp-cd docs");
    EXPECT_EQ(a_->Await("ftp-cd", 60s).value_or(""), "ftp-cd 3 00000000");
    a_->Do("ftp-rm mine.bin");
    EXPECT_EQ(a_->Await("ftp-rm", 60s).value_or(""), "ftp-rm mine.bin 00000000");
    a_->Do("ftp-cd /");
    EXPECT_EQ(a_->Await("ftp-cd", 60s).value_or(""), "ftp-cd 1 00000000");
    a_->Do("ftp-rm docs");
    EXPECT_EQ(a_->Await("ftp-rm", 60s).value_or(""), "ftp-rm docs 00000000");
    EXPECT_EQ(Entries(share_), std::vector<std::string>{"remote.txt"});

    a_->Do("ftp-close");
    EXPECT_EQ(a_->Await("ftp-close", 60s).value_or(""), "ftp-close 00000000");
    EXPECT_TRUE(b_->Await("ftp-server-event 11", 60s));
}

// The file being received is written under another name: when the link goes mid-way, neither
// it nor the file's own name is left in the shared folder.
TEST_F(FtpE2e, TransferCutByDroppedLinkLeavesNoFile) {
    WriteFile(local_ / "big.bin", std::string(30 * 1024 * 1024, 'b'));
    b_->Do("ftp-server 3 " + share_.string());
    OpenTo(3);
    ASSERT_EQ(a_->Await("ftp-open", 60s).value_or(""), "ftp-open 00000000");
    a_->Do("ftp-put " + (local_ / "big.bin").string());
    ASSERT_TRUE(b_->Await("ftp-server-event 4", 60s));  // the PUT has begun
    ASSERT_EQ(daemon_->Ctl({"drop", kAddrA, kAddrB}), 0);
    ASSERT_TRUE(b_->Await("ftp-server-event 11", 240s));  // the session is gone
    EXPECT_TRUE(b_->Take("ftp-server-event 5").empty()) << "the put finished before the drop";
    EXPECT_EQ(Entries(share_), std::vector<std::string>{});
}

// B challenges A's CONNECT and A challenges B back; each answers from the password it holds.
// Each case starts on a fresh radio: one connection per pair of hosts and test.
TEST_F(FtpE2e, AuthenticationBothWaysFromStoredCredentials) {
    b_->Do("ftp-auth-server 4 sesame");
    a_->Do("ftp-credentials " + std::string(kAddrB) + " sesame");
    OpenTo(4);
    EXPECT_TRUE(b_->Await("ftp-auth-server challenge", 60s));
    EXPECT_TRUE(b_->Await("ftp-auth-server open", 60s));  // A answered B's challenge
    ASSERT_EQ(a_->Await("ftp-open", 60s).value_or(""), "ftp-open 00000000");  // and B A's
    a_->Do("ftp-list");
    EXPECT_EQ(a_->Await("ftp-list", 60s).value_or(""), "ftp-list 00000000 guarded.txt");
    a_->Do("ftp-close");
    EXPECT_TRUE(a_->Await("ftp-close", 60s));
}

// A peer that cannot answer A's own challenge is not trusted with the session.
TEST_F(FtpE2e, PeerFailingTheClientsChallengeIsRefused) {
    b_->Do("ftp-auth-server 4 sesame impostor");
    a_->Do("ftp-credentials " + std::string(kAddrB) + " sesame");
    OpenTo(4);
    EXPECT_TRUE(b_->Await("ftp-auth-server open", 60s));
    EXPECT_EQ(a_->Await("ftp-open", 60s).value_or(""), "ftp-open 81000110");
}

// With nothing stored the user is asked, and the answer opens the session.
TEST_F(FtpE2e, ChallengeWithoutStoredCredentialsAsksTheUser) {
    b_->Do("ftp-auth-server 4 sesame");
    OpenTo(4);
    EXPECT_EQ(a_->Await("ftp-auth", 60s).value_or(""), "ftp-auth 110001 0");
    a_->Do("ftp-auth-reply 0x110001 0 sesame");
    EXPECT_EQ(a_->Await("ftp-open", 60s).value_or(""), "ftp-open 00000000");
}

}  // namespace
}  // namespace zorian::testing
