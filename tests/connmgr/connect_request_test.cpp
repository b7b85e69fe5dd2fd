// Connect requests through the manager on the in-process radio: the peer's record is discovered
// and the client application built in the port table, a second request meanwhile is refused,
// failures reach the requester with their result, deferred searches are retried on BTU ticks,
// and a completion that is not the pending request's changes nothing.
#include "support/service_harness.h"

#include "config/app_cfg.h"
#include "config/guid_text.h"
#include "connmgr/connect_request.h"
#include "common/rem_dev_info.h"
#include "drivers/interface/port_records.h"

#include <mutex>

namespace {

using namespace comif_test;

std::mutex g_lock;
std::vector<std::pair<std::string, DWORD>> g_states;  // (peer name or "-", status)

void OnSerialState(void*, const BYTE*, const BYTE*, const char* name, const BYTE*, BYTE,
                   DWORD status) {
    std::lock_guard g(g_lock);
    g_states.emplace_back(name ? name : "-", status);
}

size_t StateCount() {
    std::lock_guard g(g_lock);
    return g_states.size();
}

class ConnectRequestTest : public ComIfTest {
  protected:
    void SetUp() override {
        ComIfTest::SetUp();
        std::lock_guard g(g_lock);
        g_states.clear();
    }
    BtResult Connect(WORD uuid16, const BYTE* to = kB) {
        const GUID uuid = ShortGuid(uuid16);
        return g_btComIf.SPPCreateConnection(nullptr, OnSerialState, to,
                                             reinterpret_cast<const BYTE*>(&uuid), "", 0);
    }
    // The user's serial client record, bound to COM port 5.
    static void AddSerialAppRecord() {
        CBTSPPAppCfg app;
        app.m_uuid = 0x1101;
        app.m_guid = ShortGuid(0x1101);
        GuidToText(app.m_guid, app.m_guidText);
        CopyTextField(app.m_name, sizeof app.m_name, "Serial");
        app.m_comPortNumber = 5;
        ASSERT_EQ(app.Write(), 0);
    }
    // B listens on RFCOMM channel `scn`.
    void ListenOnB(BYTE scn) {
        PortOpenRequest in{};
        in.uuid16 = 0x1101;
        in.scn = scn;
        in.isServer = 1;
        std::memset(in.peer, 0xFF, sizeof in.peer);
        auto r = peer->Call(IOCTL_PORT_OPEN, zorian::ToBytes(in), sizeof(PortOpenReply));
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(zorian::testing::U16At(r.out, 0), 0);
    }
    // Moves the air on until the requester has heard `count` reports (or a bound passes).
    bool AirUntilReports(size_t count) {
        for (int step = 0; step < 2000 && StateCount() < count; ++step) {
            radio.Advance(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return StateCount() >= count;
    }
    static DWORD LastStatus() {
        std::lock_guard g(g_lock);
        return g_states.empty() ? 0xFFFFFFFF : g_states.back().second;
    }
};

TEST_F(ConnectRequestTest, DiscoveredRecordBuildsTheClientInThePortTable) {
    RecordOnB(0x1101, 5);
    ListenOnB(5);
    AddSerialAppRecord();
    Up();
    ASSERT_EQ(Connect(0x1101), BT_SUCCESS);
    EXPECT_EQ(Connect(0x1101), BT_ERR_BUSY);  // one request at a time
    ASSERT_TRUE(AirUntilIdle());
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_btComIf.m_portTable[5].kind, kPortSerialClient);
        EXPECT_NE(g_btComIf.m_portTable[5].client.get(), nullptr);
    }
    // Success is the application's to report, once its link is up.
    ASSERT_TRUE(AirUntilReports(1));
    EXPECT_EQ(LastStatus(), BT_SUCCESS);
}

TEST_F(ConnectRequestTest, FailuresReachTheRequesterWithTheirResult) {
    RecordOnB(0x1101, 5);
    Up();
    struct Case {
        WORD uuid;
        const BYTE* peer;
        BtResult want;
    };
    const BYTE nobody[6] = {0x00, 0x00, 0x00, 0x0c, 0x0c, 0x0c};
    const Case cases[] = {
        // First, while no link is up: with one, MaxSimultConnections defers a search of another
        // device.
        {0x1101, nobody, BT_ERR_DISCOVERY_PAGE},   // no answer to the page: not retried
        {0x1103, kB, BT_ERR_SERVICE_NOT_OFFERED},  // no such record: nothing is built
    };
    for (const Case& c : cases) {
        const size_t before = StateCount();
        ASSERT_EQ(Connect(c.uuid, c.peer), BT_SUCCESS);
        ASSERT_TRUE(AirUntilIdle()) << std::hex << c.uuid;
        ASSERT_TRUE(Eventually([&] { return StateCount() > before; })) << std::hex << c.uuid;
        EXPECT_EQ(LastStatus(), c.want) << std::hex << c.uuid;
    }
    // A start that fails (no serial client record names a port) deletes the application and
    // reports the start's error.
    const size_t beforeStart = StateCount();
    ASSERT_EQ(Connect(0x1101), BT_SUCCESS);
    ASSERT_TRUE(AirUntilIdle());
    // The report comes after the lock is let go, on the thread that failed the start.
    ASSERT_TRUE(Eventually([&] { return StateCount() > beforeStart; }));
    EXPECT_EQ(LastStatus(), 0x81000007u);
    {
        CBtComIfLock lock;
        for (const PortTableEntry& e : g_btComIf.m_portTable)
            EXPECT_FALSE(e.Holds());
    }
    // Without the radio a request is refused at once.
    SetAttached(false);
    ASSERT_TRUE(Eventually([] { return CBtComIf::IsRadioUp() == 0; }));
    EXPECT_EQ(Connect(0x1101), BT_ERR_RADIO_NOT_UP);
}

TEST_F(ConnectRequestTest, DeferredWhileAnotherSearchRunsAndAnsweredWhenTriesRunOut) {
    RecordOnB(0x1101, 5);
    Up();
    // Another record's search holds the stack's one search (the air stands still meanwhile).
    const BYTE other[6] = {0x00, 0x00, 0x00, 0x0d, 0x0d, 0x0d};
    {
        CBtComIfLock lock;
        auto* rec = new CBtRemDevInfo(other, nullptr, 0, 0, 0);
        rec->StartDiscovery(nullptr, nullptr, FALSE);
        ASSERT_EQ(rec->m_state, kDiscoveryRunning);
    }
    ASSERT_EQ(Connect(0x1101), BT_SUCCESS);
    {
        CBtComIfLock lock;
        EXPECT_EQ(CBtRemDevInfo::Find(kB)->m_state, kDiscoveryWaiting);
    }
    // One tick is not enough to try again.
    stack.Tick();
    EXPECT_EQ(StateCount(), 0u);
    // Two ticks after the first try the second is deferred too, which uses up the two tries.
    // (Ticks that come faster than the BTU task takes them count once, so tick until then.)
    for (int tick = 0; tick < 20 && StateCount() == 0; ++tick) {
        stack.Tick();
        Eventually([] { return StateCount() > 0; }, 50);
    }
    ASSERT_EQ(StateCount(), 1u);
    // No search ran: the discovery failed; the service was never looked for.
    EXPECT_EQ(LastStatus(), BT_ERR_DISCOVERY_FAILED);
    CBtComIfLock lock;
    EXPECT_EQ(CBtRemDevInfo::Find(kB)->m_state, kDiscoveryFailed);
    EXPECT_EQ(g_pendingRequest.busy, 0u);
}

TEST_F(ConnectRequestTest, CompletionOfAnotherRequestChangesNothing) {
    RecordOnB(0x1101, 5);
    Up();
    ASSERT_EQ(Connect(0x1101), BT_SUCCESS);
    DWORD sequence;
    {
        CBtComIfLock lock;
        sequence = g_pendingRequest.sequence;
    }
    // An earlier request's answer, and one for another peer, while this one pends.
    const BYTE other[6] = {0x00, 0x00, 0x00, 0x0d, 0x0d, 0x0d};
    BtComIf::service_discovery_cb(reinterpret_cast<void*>(uintptr_t{sequence - 1}), kB, 0,
                                  BT_ERR_DISCOVERY_FAILED);
    BtComIf::service_discovery_cb(reinterpret_cast<void*>(uintptr_t{sequence}), other, 0,
                                  BT_ERR_DISCOVERY_FAILED);
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_pendingRequest.busy, 1u);
    }
    EXPECT_EQ(StateCount(), 0u);
    ASSERT_TRUE(AirUntilIdle());
    // The pending request's own answer builds and starts the application (whose start fails
    // here for want of a client record).
    ASSERT_TRUE(Eventually([] { return StateCount() > 0; }));
    EXPECT_EQ(LastStatus(), 0x81000007u);
}

}  // namespace
