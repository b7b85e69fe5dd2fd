// The security, object push, synchronisation and file transfer objects as clients use them: two
// morvane hosts on one zoriand, each with its own bus name on a private bus, and a test client for
// each. A third host pairs with A and A's client enters the PIN through the security object; A's
// client then calls every method of the classes towards B, whose requests reach A's connection
// manager and end as the back ends answer while B offers none of the services.
#include "e2e/morvane_host.h"
#include "win32/errors.h"

#include <gtest/gtest.h>

#include <memory>

namespace zorian::testing {
namespace {

using dbus::CallReply;
using dbus::WireValue;
using namespace std::chrono_literals;

HRESULT Hr(uint32_t code) {
    return static_cast<HRESULT>(code);
}

class ExchangeAutomationE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok()) << bus.error();
        CreateHostsAB(daemon);
        ASSERT_EQ(daemon.Ctl({"create", kAddrC, "Host C", "5a020c"}), 0);
        a = std::make_unique<MorvaneHost>(daemon, bus, "auto-a", kAddrA);
        b = std::make_unique<MorvaneHost>(daemon, bus, "auto-b", kAddrB);
        ASSERT_TRUE(a->IsUp());
        ASSERT_TRUE(b->IsUp());
    }
    void TearDown() override {
        a.reset();
        b.reset();
    }

    Daemon daemon{{"--acl-idle-ms", "600000"}};
    testsupport::PrivateBus bus;
    std::unique_ptr<MorvaneHost> a, b;
};

TEST_F(ExchangeAutomationE2e, APeerPairsWithThePinTheClientEntersAtTheSecurityObject) {
    const std::string security = a->Make("BTSecurityCallback");
    const std::string itf = "IBTSecurityCallback";
    EXPECT_EQ(a->client->Call(security, itf, "RegisterSecurity", {int32_t{0}}).failureName,
              "com.kelvorn.Morvane.Error.Fail");
    ASSERT_EQ(a->client->Call(security, itf, "RegisterSecurity", {int32_t{5}}).hr, S_OK);

    HostAgent c(daemon, kAddrC);
    c.Do("start");
    c.Do("btm-watch");
    EXPECT_EQ(c.Do(std::string("bond ") + kAddrA + " 4711"), "1");
    auto asked = a->Await("BTPINCodeRequest");
    ASSERT_TRUE(asked) << c.Await("auth-complete", 1s).value_or("");
    ASSERT_EQ(asked->args.size(), 4u);
    EXPECT_EQ(asked->args[0], WireValue(kC));
    EXPECT_EQ(std::get<dbus::Bytes>(asked->args[2]).size(), 248u);
    dbus::Bytes pin(16, 0);
    std::copy_n("4711", 4, pin.begin());
    CallReply answered = a->client->Call(security, itf, "BTPINCodeRequestCallback",
                                         {asked->args[0], asked->args[1], asked->args[2], pin,
                                          int16_t{0}, int32_t{0}, int32_t{0}, int32_t{1}});
    EXPECT_EQ(answered.hr, S_OK) << answered.failureText;
    auto done = a->Await("AuthenticationComplete");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->args[0], WireValue(kC));
    EXPECT_EQ(done->args[3], WireValue(int32_t{0}));
    EXPECT_EQ(c.Await("auth-complete").value_or(""), std::string("auth-complete ") + kAddrA + " 0");

    // The other answers need no open question and are accepted, as is a short array refused.
    const dbus::Bytes cls(3, 0), name(248, 0);
    EXPECT_EQ(a->client
                  ->Call(security, itf, "BTAuthorizeRequestCallback",
                         {kC, cls, name, int32_t{0}, int32_t{0}, int32_t{1}})
                  .hr,
              S_OK);
    EXPECT_EQ(a->client
                  ->Call(security, itf, "BTAuthorizeRequestCallback",
                         {dbus::Bytes(5, 0), cls, name, int32_t{0}, int32_t{0}, int32_t{1}})
                  .failureName,
              "com.kelvorn.Morvane.Error.InvalidArg");
    for (const char* method : {"OPP_ServerEventAuthorization", "FTP_ServerEventAuthorization"})
        EXPECT_EQ(a->client
                      ->Call(security, itf, method,
                             {int32_t{1}, int32_t{1}, int32_t{0}, std::string("x")})
                      .hr,
                  S_OK)
            << method;
    EXPECT_EQ(a->client
                  ->Call(security, itf, "Sync_ServerEventAuthorization",
                         {int32_t{1}, int32_t{2}, int32_t{3}, int32_t{4}})
                  .hr,
              S_OK);
    EXPECT_EQ(a->client
                  ->Call(security, itf, "OAPP_AuthenticateAuthentication",
                         {int32_t{1}, int32_t{0x110001}, int32_t{2}, std::string(), std::string()})
                  .hr,
              S_OK);
    EXPECT_EQ(a->client->Call(security, itf, "UnregisterSecurity", {int32_t{5}}).hr, S_OK);
}

TEST_F(ExchangeAutomationE2e, ObjectPushRequestsReachTheManagerAndEveryClientHearsTheOutcome) {
    const std::string itf = "IBTOPPApi";
    const std::string pusher = a->Make("BTOPPApi");
    // A second client of the same host hears the pusher's outcome too.
    std::string error;
    auto watcherClient =
        dbus::AutomationClient::Connect(bus.address(), "com.kelvorn.Morvane.auto-a", &error);
    ASSERT_TRUE(watcherClient) << error;
    CallReply made = watcherClient->CreateInstance("BTOPPApi");
    ASSERT_EQ(made.hr, S_OK);
    const std::string watcher = std::get<dbus::ObjectPath>(made.outs[0]).value;
    ASSERT_EQ(watcherClient->Advise(watcher).hr, S_OK);

    const dbus::Bytes guid = ServiceGuid(0x1105);
    const std::string name = "OBEX Object Push";
    struct Request {
        const char* method;
        std::vector<WireValue> args;
        const char* outcome;
        int32_t transaction;
    };
    const Request requests[] = {
        {"OPP_Push", {kB, guid, name, std::string("/tmp/card.vcf")}, "OnPush", 1},
        {"OPP_Pull", {kB, guid, name, std::string("/tmp"), int32_t{0}}, "OnPull", 2},
        {"OPP_Exchange",
         {kB, guid, name, std::string("/tmp/card.vcf"), std::string("/tmp")},
         "OnExchange",
         3},
    };
    for (const Request& r : requests) {
        SCOPED_TRACE(r.method);
        CallReply reply = a->client->Call(pusher, itf, r.method, r.args);
        ASSERT_EQ(reply.hr, S_OK) << reply.failureText;
        EXPECT_EQ(reply.outs.at(0), WireValue(int32_t{1}));
        for (auto* client : {a->client.get(), watcherClient.get()}) {
            auto outcome = client->WaitSignal(
                30s, [&](const dbus::Signal& s) { return s.member == r.outcome; });
            ASSERT_TRUE(outcome);
            ASSERT_EQ(outcome->args.size(), 5u);
            EXPECT_EQ(outcome->args[0], WireValue(int32_t{1}));
            EXPECT_EQ(outcome->args[1], WireValue(kB));
            EXPECT_EQ(outcome->args[2], WireValue(r.transaction));
            EXPECT_NE(outcome->args[4], WireValue(int32_t{0}));
        }
    }
    // Nothing pending now: the abort has nothing to end.
    EXPECT_EQ(a->client->Call(pusher, itf, "OPP_Abort", {int32_t{1}}).hr, Hr(0x81000131));
    EXPECT_EQ(a->client->Call(pusher, itf, "OPP_RemoveServerConnection", {}).hr, Hr(0x81000122));
    CallReply created = a->client->Call(pusher, itf, "OPP_CreateServerConnection", {guid});
    EXPECT_EQ(created.hr, S_OK) << created.failureText;
    EXPECT_EQ(a->client->Call(pusher, itf, "OPP_CreateServerConnection", {guid}).hr,
              Hr(0x81000124));
    EXPECT_EQ(a->client->Call(pusher, itf, "OPP_RemoveServerConnection", {}).hr, S_OK);
}

TEST_F(ExchangeAutomationE2e, SynchronisationRequestsReachTheManager) {
    const std::string itf = "IBTSYNCApi";
    const std::string sync = a->Make("BTSYNCApi");
    const dbus::Bytes guid = ServiceGuid(0x1104);
    CallReply started =
        a->client->Call(sync, itf, "SYNC_Synchronize", {kB, guid, std::string("IrMC Sync")});
    ASSERT_EQ(started.hr, S_OK) << started.failureText;
    auto outcome = a->Await("OnSynchronize");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->args[0], WireValue(kB));
    EXPECT_NE(outcome->args[1], WireValue(int32_t{0}));

    EXPECT_EQ(a->client->Call(sync, itf, "SYNC_Abort", {}).hr, Hr(0x81000163));
    EXPECT_EQ(
        a->client->Call(sync, itf, "SYNC_ResolveConflict", {int32_t{0}, uint8_t{3}, int32_t{0}}).hr,
        Hr(0x81000163));
    EXPECT_EQ(a->client
                  ->Call(sync, itf, "SYNC_Authorize0Vcf",
                         {int32_t{0}, uint8_t{1}, uint8_t{0}, std::string("/tmp/owner.vcf")})
                  .hr,
              Hr(0x81000163));
    EXPECT_EQ(a->client->Call(sync, itf, "SYNC_RemoveServerConnection", {}).hr, Hr(0x81000162));
    // A's sync service has no store folder configured: it has no data type to offer.
    EXPECT_EQ(a->client->Call(sync, itf, "SYNC_CreateServerConnection", {guid}).hr, Hr(0x81000138));
    EXPECT_EQ(a->client->Call(sync, itf, "SYNC_RemoveServerConnection", {}).hr, Hr(0x81000162));
}

TEST_F(ExchangeAutomationE2e, FileTransferRequestsReachTheManager) {
    const std::string itf = "IBTFTPApi";
    const std::string ftp = a->Make("BTFTPApi");
    const dbus::Bytes guid = ServiceGuid(0x1106);
    CallReply opened =
        a->client->Call(ftp, itf, "FTP_ClientOpen", {kB, guid, std::string("OBEX File Transfer")});
    ASSERT_EQ(opened.hr, S_OK) << opened.failureText;
    const WireValue handle = opened.outs.at(0);
    auto outcome = a->Await("OnOpen");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->args[0], handle);
    EXPECT_NE(outcome->args[1], WireValue(int32_t{0}));

    // The failed open ended the session: its handle names nothing any more.
    const WireValue file = std::string("/tmp/file.txt");
    const std::pair<const char*, std::vector<WireValue>> requests[] = {
        {"FTP_PutFile", {handle, file}},
        {"FTP_GetFile", {handle, std::string("file.txt"), file}},
        {"FTP_FolderListing", {handle}},
        {"FTP_ChangeFolder", {handle, std::string("docs")}},
        {"FTP_DeleteFile", {handle, std::string("file.txt")}},
        {"FTP_Abort", {handle}},
        {"FTP_Parent", {handle}},
        {"FTP_Root", {handle}},
        {"FTP_CreateEmpty", {handle, std::string("new.txt")}},
        {"FTP_CreateFolder", {handle, std::string("new")}},
    };
    for (const auto& [method, args] : requests)
        EXPECT_EQ(a->client->Call(ftp, itf, method, args).hr, Hr(0x81000114)) << method;
    EXPECT_EQ(a->client->Call(ftp, itf, "FTP_ClientClose", {handle}).hr, S_OK);
    CallReply created = a->client->Call(ftp, itf, "FTP_CreateServerConnection", {guid});
    EXPECT_EQ(created.hr, S_OK) << created.failureText;
    EXPECT_EQ(a->client->Call(ftp, itf, "FTP_CreateServerConnection", {guid}).hr, Hr(0x81000104));
    EXPECT_EQ(a->client->Call(ftp, itf, "FTP_RemoveServerConnection", {}).hr, S_OK);
}

}  // namespace
}  // namespace zorian::testing
