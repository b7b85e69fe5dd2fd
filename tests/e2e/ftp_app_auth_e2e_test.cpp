// OBEX authentication of A's file transfer client, driven through D-Bus only, against a peer B
// that challenges A's CONNECT with its password and answers A's own challenge in turn. A holds
// no stored password for B: A's user is asked through A's security object, and the answer comes
// back through the security object's reply call.
#include "e2e/agent_client.h"
#include "e2e/ftp_app_records.h"
#include "e2e/morvane_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace zorian::testing {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kConnectChallenged = 0x110001;  // the authentication event of a CONNECT
// An open that failed: the connection closed while opening, or the peer failed A's challenge.
constexpr int32_t kOpenFailed = static_cast<int32_t>(0x81000110);
constexpr int kPeerChannel = 4;

class FtpAppAuthE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok()) << bus.error();
        CreateHostsAB(daemon);
        a = std::make_unique<MorvaneHost>(daemon, bus, "ftp-auth-a", kAddrA);
        ASSERT_TRUE(a->IsUp());
        WriteClientRecord(a->home.path(), "0002", 0x1106, "File Transfer");
        security = a->Make("BTSecurityCallback");
        ASSERT_EQ(a->client->Call(security, "IBTSecurityCallback", "RegisterSecurity",
                                  {int32_t{5}})
                      .hr,
                  S_OK);
        ftp = a->Make("BTFTPApi");
        b.emplace(daemon, kAddrB);
        b->Do("start");
    }
    void TearDown() override {
        b.reset();
        a.reset();
    }

    // B challenges with `password` and answers A's challenge with `answers`.
    void PeerChallenges(const std::string& password, const std::string& answers) {
        b->Do("ftp-auth-server " + std::to_string(kPeerChannel) + " " + password + " " + answers);
        b->Do("goep-sdp " + std::to_string(kPeerChannel) + " File Transfer");
    }
    // Opens A's client to B and answers the password question with `password`; the open's
    // outcome.
    int32_t OpenAnswering(const std::string& password) {
        dbus::CallReply opened = a->client->Call(
            ftp, "IBTFTPApi", "FTP_ClientOpen",
            {kB, ServiceGuid(0x1106), std::string("File Transfer")});
        EXPECT_EQ(opened.hr, S_OK) << opened.failureText;
        if (opened.outs.empty())
            return -1;
        handle = std::get<int32_t>(opened.outs[0]);
        auto asked = a->Await("BTOAPPAuthenticateOBEXCallback", 60s);
        EXPECT_TRUE(asked) << "A's user was not asked for the password";
        if (!asked)
            return -1;
        EXPECT_EQ(asked->args[0], dbus::WireValue(kConnectChallenged));
        EXPECT_EQ(asked->args[6], dbus::WireValue(handle));
        EXPECT_EQ(a->client
                      ->Call(security, "IBTSecurityCallback", "OAPP_AuthenticateAuthentication",
                             {handle, kConnectChallenged, int32_t{0}, std::string(), password})
                      .hr,
                  S_OK);
        return Outcome("OnOpen");
    }
    // The error of the next `event` of A's client (its last argument).
    int32_t Outcome(const std::string& event) { return a->AwaitOutcome(event, handle, &last); }

    testsupport::PrivateBus bus;
    Daemon daemon{{"--acl-idle-ms", "600000"}};
    std::unique_ptr<MorvaneHost> a;
    std::optional<HostAgent> b;
    std::string ftp, security;
    int32_t handle = 0;
    dbus::Signal last;
};

TEST_F(FtpAppAuthE2e, TheUsersPasswordOpensAndThePeerProvesItKnowsItToo) {
    PeerChallenges("sesame", "sesame");
    ASSERT_EQ(OpenAnswering("sesame"), 0);
    EXPECT_TRUE(b->Await("ftp-auth-server open", 60s)) << "B took A's answer";
    dbus::CallReply listed = a->client->Call(ftp, "IBTFTPApi", "FTP_FolderListing", {handle});
    ASSERT_EQ(listed.hr, S_OK) << listed.failureText;
    ASSERT_EQ(Outcome("OnFolderListing"), 0);
    const auto& bytes = std::get<dbus::Bytes>(last.args[1]);
    std::string listing(bytes.begin(), bytes.end());
    listing.erase(std::remove(listing.begin(), listing.end(), '\0'), listing.end());
    EXPECT_NE(listing.find("guarded.txt"), std::string::npos) << listing;
    EXPECT_EQ(a->client->Call(ftp, "IBTFTPApi", "FTP_ClientClose", {handle}).hr, S_OK);
    EXPECT_EQ(Outcome("OnClose"), 0);
}

// A wrong password on either side leaves A without a session.
TEST_F(FtpAppAuthE2e, AWrongPasswordOnEitherSideFailsTheOpen) {
    PeerChallenges("sesame", "sesame");
    EXPECT_EQ(OpenAnswering("open says me"), kOpenFailed) << "B refused A's answer";
    EXPECT_TRUE(b->Await("ftp-auth-server refused", 60s));

    // B takes A's answer but cannot answer A's challenge.
    PeerChallenges("sesame", "impostor");
    EXPECT_EQ(OpenAnswering("sesame"), kOpenFailed);
}

}  // namespace
}  // namespace zorian::testing
