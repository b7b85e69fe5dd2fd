// RFCOMM between two host processes on one zoriand: B allocates a server channel, publishes a
// serial-port record on it and listens; A finds the record and its channel by an SDP search of
// B, connects, and a megabyte flows each way intact through writes the radio takes in part.
// The connection ends either by B closing (A sees code 21) or by the link being dropped from
// outside (both see code 22).
#include "e2e/agent_client.h"

namespace zorian::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kAddrA[] = "00:00:00:0a:0a:0a";
constexpr char kAddrB[] = "00:00:00:0b:0b:0b";
constexpr int kMegabyte = 1 << 20;

// What an end of a transfer reports: "rfcomm-sent H BYTES DIGEST PARTIAL" or
// "rfcomm-received H BYTES DIGEST".
struct Transfer {
    std::string handle;
    uint64_t bytes = 0;
    std::string digest;
    int partialWrites = 0;  // sent only: writes the radio took in part
};
Transfer Sent(const std::optional<std::string>& event) {
    Transfer t;
    EXPECT_TRUE(ParseLine(event, "rfcomm-sent", t.handle, t.bytes, t.digest, t.partialWrites))
        << event.value_or("no event");
    return t;
}
Transfer Received(const std::optional<std::string>& event) {
    Transfer t;
    EXPECT_TRUE(ParseLine(event, "rfcomm-received", t.handle, t.bytes, t.digest))
        << event.value_or("no event");
    return t;
}

class RfcommE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(daemon.Ctl({"create", kAddrA, "Host A", "000104"}), 0);
        ASSERT_EQ(daemon.Ctl({"create", kAddrB, "Host B", "5a020c"}), 0);
        a = std::make_unique<HostAgent>(daemon, kAddrA);
        b = std::make_unique<HostAgent>(daemon, kAddrB);
        a->Do("start");
        b->Do("start");
    }

    // B serves the serial port; A finds it by SDP, connects, and both send a megabyte.
    void ConnectAndExchange() {
        const std::string scn = b->Do("rfcomm-alloc Serial Port");
        ASSERT_NE(scn, "");
        b->Do("sdp-register-serial " + scn + " Serial Port");
        serverHandle = b->Do("rfcomm-listen " + scn);

        a->Do("sdp-search " + std::string(kAddrB) + " 0x1101");
        const auto found = a->Await("sdp-done", 60s);
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, "sdp-done 0 1 " + scn + " Serial Port");
        int status = -1, records = 0, channel = 0;
        ASSERT_TRUE(ParseLine(found, "sdp-done", status, records, channel));

        clientHandle =
            a->Do("rfcomm-connect " + std::string(kAddrB) + " " + std::to_string(channel));
        EXPECT_EQ(a->Await("rfcomm-mgmt " + clientHandle, 60s).value_or(""),
                  "rfcomm-mgmt " + clientHandle + " 0");
        EXPECT_EQ(b->Await("rfcomm-mgmt " + serverHandle, 60s).value_or(""),
                  "rfcomm-mgmt " + serverHandle + " 0");

        const std::string mb = std::to_string(kMegabyte);
        a->Do("rfcomm-expect " + clientHandle + " " + mb);
        b->Do("rfcomm-expect " + serverHandle + " " + mb);
        a->Do("rfcomm-send " + clientHandle + " " + mb + " 11");
        b->Do("rfcomm-send " + serverHandle + " " + mb + " 29");
        const Transfer sentA = Sent(a->Await("rfcomm-sent " + clientHandle, 300s));
        const Transfer sentB = Sent(b->Await("rfcomm-sent " + serverHandle, 300s));
        const Transfer gotB = Received(b->Await("rfcomm-received " + serverHandle, 300s));
        const Transfer gotA = Received(a->Await("rfcomm-received " + clientHandle, 300s));
        EXPECT_EQ(gotB.bytes, uint64_t(kMegabyte));
        EXPECT_EQ(gotB.digest, sentA.digest) << "A's megabyte reached B intact";
        EXPECT_EQ(gotA.bytes, uint64_t(kMegabyte));
        EXPECT_EQ(gotA.digest, sentB.digest) << "B's megabyte reached A intact";
        EXPECT_NE(sentA.digest, sentB.digest);
        EXPECT_GT(sentA.partialWrites + sentB.partialWrites, 0)
            << "the radio took some writes in part";
    }

    Daemon daemon{{"--acl-idle-ms", "600000"}};
    std::unique_ptr<HostAgent> a, b;
    std::string serverHandle, clientHandle;
};

TEST_F(RfcommE2e, FoundBySdpCarriesAMegabyteEachWayAndThePeerCloses) {
    ConnectAndExchange();
    b->Do("rfcomm-close " + serverHandle);
    EXPECT_EQ(a->Await("rfcomm-mgmt " + clientHandle, 60s).value_or(""),
              "rfcomm-mgmt " + clientHandle + " 21");
    EXPECT_EQ(a->Do("stop"), "");
    EXPECT_EQ(b->Do("stop"), "");
}

TEST_F(RfcommE2e, DroppedLinkEndsThePortOnBothSides) {
    ConnectAndExchange();
    ASSERT_EQ(daemon.Ctl({"drop", kAddrA, kAddrB}), 0);
    EXPECT_EQ(a->Await("rfcomm-mgmt " + clientHandle, 60s).value_or(""),
              "rfcomm-mgmt " + clientHandle + " 22");
    EXPECT_EQ(b->Await("rfcomm-mgmt " + serverHandle, 60s).value_or(""),
              "rfcomm-mgmt " + serverHandle + " 22");
    EXPECT_EQ(a->Do("stop"), "");
    EXPECT_EQ(b->Do("stop"), "");
}

}  // namespace
}  // namespace zorian::testing
