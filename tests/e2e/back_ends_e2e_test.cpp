// Host processes with their connection managers on one zoriand: one host discovers the other's
// services and opens a file transfer client to it through the other's SDP record, one client per
// peer.
#include "e2e/hosts.h"

namespace zorian::testing {
namespace {

class BackEndsE2e : public ManagedHosts {
  protected:
    void SetUp() override {
        ManagedHosts::SetUp();
        StartBoth();
    }
};

TEST_F(BackEndsE2e, DiscoveryAndFileTransferOpenReachThePeersRecord) {
    b->Do("goep-sdp 6 File Transfer");
    EXPECT_EQ(a->Do(std::string("cm-gap-discover ") + kAddrB), "0x00000000");
    // The answer carries the count of discovered services this host has use for (none here).
    EXPECT_EQ(a->Await("cm-discovery").value_or(""),
              std::string("cm-discovery ") + kAddrB + " 0 0x00000000");

    const std::string opened = a->Do(std::string("cm-ftp-open ") + kAddrB);
    EXPECT_EQ(opened.rfind("0x00000000 ", 0), 0u) << opened;
    EXPECT_TRUE(a->Await("profile start CBtFtpApp"));
    // One client per peer.
    EXPECT_EQ(a->Do(std::string("cm-ftp-open ") + kAddrB), "0x81000001 0");
    a->Drain();
    EXPECT_TRUE(a->Take("cm-ftp-open-failed").empty());
}

}  // namespace
}  // namespace zorian::testing
