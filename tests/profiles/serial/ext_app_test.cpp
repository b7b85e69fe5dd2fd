// Links that outside programs report with WM_COPYDATA: malformed blocks refused, one object per
// peer and service UUID (seven at most) listed among the active connections, and removed when
// the program reports the end or the peer's connection goes.
#include "common/rem_dev_info.h"
#include "profiles/serial/ext_app.h"
#include "support/service_harness.h"

#include <cstring>
#include <vector>

namespace {

using namespace comif_test;

std::vector<BYTE> Block(const BYTE* peer, WORD uuid16, DWORD connected, WORD port, WORD cid1 = 0,
                        WORD cid2 = 0, size_t size = sizeof(ExtAppCopyData)) {
    ExtAppCopyData d{};
    std::memcpy(d.tag, kExtAppTag, sizeof d.tag);
    const GUID uuid = ShortGuid(uuid16);
    std::memcpy(d.serviceUuid, &uuid, sizeof d.serviceUuid);
    d.connected = connected;
    d.rfcommPort = port;
    d.cid1 = cid1;
    d.cid2 = cid2;
    std::memcpy(d.peer, peer, 6);
    std::vector<BYTE> bytes(size, 0xEE);
    std::memcpy(bytes.data(), &d, std::min(size, sizeof d));
    return bytes;
}

class ExtAppTest : public ComIfTest {
  protected:
    void SetUp() override {
        ComIfTest::SetUp();
        Up();
    }
    LRESULT Send(std::vector<BYTE> bytes) {
        COPYDATASTRUCT cds{};
        cds.cbData = static_cast<DWORD>(bytes.size());
        cds.lpData = bytes.data();
        return g_btComIf.HandleCopyData(0, reinterpret_cast<LPARAM>(&cds));
    }
    int Objects() {
        CBtComIfLock lock;
        int n = 0;
        for (const auto& app : g_btComIf.m_extApps)
            n += app != nullptr;
        return n;
    }
    std::vector<BtConnectionRecord> Active() {
        std::vector<BtConnectionRecord> records(16);
        DWORD count = 0;
        EXPECT_EQ(g_btComIf.GAPGetActiveConnections(&count, 16, records.data()), BT_SUCCESS);
        records.resize(count);
        return records;
    }
    static const CBtExtApp* Found(WORD uuid16) {
        const GUID uuid = ShortGuid(uuid16);
        return CBtExtApp::Find(kB, reinterpret_cast<const BYTE*>(&uuid));
    }
};

TEST_F(ExtAppTest, MalformedBlocksAreRefused) {
    EXPECT_EQ(g_btComIf.HandleCopyData(0, 0), FALSE);
    COPYDATASTRUCT noData{};
    noData.cbData = 48;
    EXPECT_EQ(g_btComIf.HandleCopyData(0, reinterpret_cast<LPARAM>(&noData)), FALSE);
    EXPECT_EQ(Send(Block(kB, 0x1101, 1, 3, 0, 0, 47)), FALSE);
    std::vector<BYTE> wrongTag = Block(kB, 0x1101, 1, 3);
    wrongTag[0] ^= 1;
    EXPECT_EQ(Send(wrongTag), FALSE);
    EXPECT_EQ(Objects(), 0);
    // A longer block is taken; what follows the 48 bytes is ignored.
    EXPECT_EQ(Send(Block(kB, 0x1101, 1, 3, 0, 0, 64)), TRUE);
    EXPECT_EQ(Objects(), 1);
}

TEST_F(ExtAppTest, OneObjectPerPeerAndServiceUntilItsEnd) {
    ASSERT_EQ(Send(Block(kB, 0x1101, 1, 3)), TRUE);
    ASSERT_EQ(Send(Block(kB, 0x1115, 1, 0, 0x40, 0x41)), TRUE);
    EXPECT_EQ(Objects(), 2);
    // Repeating a pair updates its object.
    ASSERT_EQ(Send(Block(kB, 0x1101, 1, 4)), TRUE);
    EXPECT_EQ(Objects(), 2);
    {
        CBtComIfLock lock;
        ASSERT_TRUE(Found(0x1101));
        EXPECT_EQ(Found(0x1101)->m_hRfcomPort, 4);
        EXPECT_EQ(Found(0x1115)->m_Cid1, 0x40);
        EXPECT_EQ(Found(0x1115)->m_Cid2, 0x41);
    }
    const auto active = Active();
    ASSERT_EQ(active.size(), 2u);
    for (const BtConnectionRecord& r : active) {
        EXPECT_EQ(0, std::memcmp(r.peerAddr, kB, 6));
        EXPECT_EQ(r.server, 0);
    }
    // The end of one link; an end for a link never reported is taken and changes nothing.
    EXPECT_EQ(Send(Block(kB, 0x1101, 0, 4)), TRUE);
    EXPECT_EQ(Send(Block(kB, 0x1103, 0, 0)), TRUE);
    EXPECT_EQ(Objects(), 1);
    EXPECT_EQ(Active().size(), 1u);
}

TEST_F(ExtAppTest, AnEighthLinkIsRefused) {
    for (WORD i = 0; i < kExtAppSlots; ++i)
        ASSERT_EQ(Send(Block(kB, static_cast<WORD>(0x1200 + i), 1, 3)), TRUE);
    EXPECT_EQ(Send(Block(kB, 0x1300, 1, 3)), FALSE);
    EXPECT_EQ(Objects(), kExtAppSlots);
}

TEST_F(ExtAppTest, PeerDisconnectingRemovesItsLinksWithoutAReport) {
    CBtRemDevInfo::OnAclChange(kB, nullptr, "Peer B", nullptr, 1);
    ASSERT_EQ(Send(Block(kB, 0x1101, 1, 3)), TRUE);
    ASSERT_EQ(Objects(), 1);
    CBtRemDevInfo::OnAclChange(kB, nullptr, "Peer B", nullptr, 0);
    EXPECT_EQ(Objects(), 0);
}

}  // namespace
