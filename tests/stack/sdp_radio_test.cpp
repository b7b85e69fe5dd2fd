// SDP searches of the host's stack on the in-process radio: a peer's records found and read
// into the database, the statuses of searches that find nothing or cannot page, the fixed start
// form for drivers that know no other, and a search that the database is too small to hold.
#include "drivers/radio/sdp.h"
#include "driver_fake.h"
#include "stack/btm/btm_requests.h"
#include "stack/driver/driver_channel.h"
#include "stack/sdp/sdp_disc_db.h"
#include "stack_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <memory>
#include <thread>
#include <vector>

namespace {

const BYTE kNobody[6] = {0x00, 0x00, 0x00, 0x0c, 0x0c, 0x0c};

std::atomic<int> g_status{-1};
void OnDone(WORD status) {
    g_status = status;
}

class SdpOnRadioTest : public StackOnRadioTest {
  protected:
    void SetUp() override {
        StackOnRadioTest::SetUp();
        g_status = -1;
        peer = std::make_unique<zorian::testing::Host>(radio, *b);
        peer->Start();
    }
    void TearDown() override {
        StackOnRadioTest::TearDown();
        peer.reset();
    }

    // A serial-port record on B for `channel` through B's own driver requests.
    void SerialRecordOnB(BYTE channel) {
        auto created = peer->Call(IOCTL_SDP_CREATE_RECORD, Bytes(19, 0), 1020);
        ASSERT_EQ(zorian::testing::StatusOf(created), 0);
        const uint32_t handle = zorian::testing::U32At(created.out, 4);
        RecordBuilder classes;
        classes.u32(handle).u16(1).u16(0x1101).zeros(18);
        ASSERT_EQ(zorian::testing::StatusOf(peer->Call(IOCTL_SDP_ADD_CLASS_ID_LIST, classes, 1020)),
                  0);
        RecordBuilder protocols;
        protocols.u32(handle).u16(2).u16(0x0100).u16(0).u16(0).u16(0x0003).u16(1).u16(channel);
        protocols.padTo(66);
        ASSERT_EQ(
            zorian::testing::StatusOf(peer->Call(IOCTL_SDP_ADD_PROTOCOL_LIST, protocols, 1020)), 0);
        // Records of one class without a handle match are told apart by their names.
        const std::string name = "Port " + std::to_string(channel);
        RecordBuilder text;
        text.u32(handle).u16(0x0100).u8(4).u32(static_cast<uint32_t>(name.size() + 1));
        text.raw(name.c_str(), name.size() + 1);
        ASSERT_EQ(zorian::testing::StatusOf(peer->Call(IOCTL_SDP_ADD_ATTRIBUTE, text, 1020)), 0);
    }

    // Starts a search of `who` for the serial-port class and moves the air on until it ends.
    int Search(const BYTE* who, size_t dbSize = 4000) {
        block.assign(dbSize, 0);
        SdpUuid serial{2, {0x01, 0x11}};
        EXPECT_TRUE(SDP_DbInit(Db(), static_cast<DWORD>(dbSize), 1, &serial, 0, nullptr));
        g_status = -1;
        if (!SDP_StartServiceSearch(who, Db(), OnDone))
            return -2;
        for (int step = 0; step < 2000 && g_status < 0; ++step) {
            radio.Advance(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return g_status;
    }
    SdpDiscoveryDb* Db() { return reinterpret_cast<SdpDiscoveryDb*>(block.data()); }
    int Records() {
        int n = 0;
        for (const SdpDiscRecord* r = Db()->FirstRecord(); r; r = r->Next())
            ++n;
        return n;
    }

    std::unique_ptr<zorian::testing::Host> peer;
    std::vector<BYTE> block;
};

TEST_F(SdpOnRadioTest, PeersRecordIsReadWithItsChannel) {
    SerialRecordOnB(5);
    Up();
    ASSERT_EQ(Search(kB), 0);
    ASSERT_EQ(Records(), 1);
    const SdpDiscRecord* r = SDP_DbFindServiceUuid16(Db(), 0x1101, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::memcmp(r->peer, kB, 6), 0);
    SdpProtocolElem e{};
    ASSERT_TRUE(SDP_DbFindProtocolListElem(r, 0x0003, &e));
    EXPECT_EQ(WORD{e.numParams}, 1);
    EXPECT_EQ(WORD{e.param}, 5);
    const SdpDiscAttr* handle = SDP_DbFindAttribute(r, 0x0000);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->Size(), 4);
}

TEST_F(SdpOnRadioTest, SearchesThatFindNothingOrCannotPage) {
    Up();
    EXPECT_EQ(Search(kB), 0xFFF0);
    EXPECT_EQ(Records(), 0);
    EXPECT_EQ(Search(kNobody), 0xFFF7);
}

TEST_F(SdpOnRadioTest, OldDriversAreSentTheFixedForm) {
    radio.Locked([&](zorian::Radio&) { a->driverVersion = 0x10314; });
    SerialRecordOnB(7);
    Up();
    ASSERT_EQ(BtStack_CachedDriverVersion(), 0x10314u);
    ASSERT_EQ(Search(kB), 0);
    SdpProtocolElem e{};
    ASSERT_TRUE(SDP_DbFindProtocolListElem(Db()->FirstRecord(), 0x0003, &e));
    EXPECT_EQ(WORD{e.param}, 7);
}

TEST_F(SdpOnRadioTest, RecordsBeyondTheDatabaseAreLeftOutAsPartial) {
    for (BYTE ch = 1; ch <= 8; ++ch)
        SerialRecordOnB(ch);
    Up();
    EXPECT_EQ(Search(kB, 4000), 0xFFF4);
    EXPECT_EQ(Records(), 6);
    EXPECT_EQ(Search(kB, 8000), 0);
    EXPECT_EQ(Records(), 8);
}

}  // namespace
