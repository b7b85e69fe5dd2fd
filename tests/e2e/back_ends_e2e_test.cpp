// Host processes with their connection managers on one zoriand: one host discovers the other's
// services and opens a file transfer client to it through the other's SDP record, one client per
// peer.
#include "e2e/ftp_app_records.h"
#include "e2e/hosts.h"

#include <filesystem>

namespace zorian::testing {
namespace {

class BackEndsE2e : public ManagedHosts {
  protected:
    void SetUp() override {
        ManagedHosts::SetUp();
        WriteClientRecord(homeA.path(), "0001", 0x1106, "File Transfer");
        StartBoth();
    }
};

TEST_F(BackEndsE2e, DiscoveryAndFileTransferOpenReachThePeersRecord) {
    b->Do("goep-sdp 6 File Transfer");
    const std::string share = b->home() + "/share";
    std::filesystem::create_directories(share);
    b->Do("ftp-server 6 " + share);
    EXPECT_EQ(a->Do(std::string("cm-gap-discover ") + kAddrB), "0x00000000");
    // The answer carries the count of discovered services this host has use for: the file
    // transfer service, which A's client record names.
    EXPECT_EQ(a->Await("cm-discovery").value_or(""),
              std::string("cm-discovery ") + kAddrB + " 1 0x00000000");

    const std::string opened = a->Do(std::string("cm-ftp-open ") + kAddrB);
    EXPECT_EQ(opened.rfind("0x00000000 ", 0), 0u) << opened;
    // The client's engine reports its open to the requester's sink.
    const std::string handle = opened.substr(std::string("0x00000000 ").size());
    EXPECT_TRUE(a->Await("cm-ftp-open-report " + handle + " 1 0x00000000"));
    // One client per peer.
    EXPECT_EQ(a->Do(std::string("cm-ftp-open ") + kAddrB), "0x81000001 0");
    a->Drain();
    EXPECT_TRUE(a->Take("cm-ftp-open-report").empty());
}

}  // namespace
}  // namespace zorian::testing
