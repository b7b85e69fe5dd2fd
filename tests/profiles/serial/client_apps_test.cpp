// The serial, LAN access, fax and dial-up clients through the manager on a started host: each
// link's outcome reaches the requester with its code, the auto-connect entry is written, the
// serial client chooses its COM port from the configuration, and a dial-up client hangs the
// line up before it lets the link go.
#include "config/auto_connect.h"
#include "config/connection_info_cfg.h"
#include "config/guid_text.h"
#include "profiles/serial/dialup_app.h"
#include "profiles/serial/ras_ctrl.h"
#include "profiles/serial/serial_app.h"
#include "serial_fixture.h"
#include "suite/installer/installer_state.h"

#include <sys/stat.h>

namespace {

using namespace serial_test;

struct Report {
    BYTE comPort;
    DWORD status;
};
std::mutex g_reportLock;
std::vector<Report> g_reports;

void OnSerial(void*, const BYTE*, const BYTE*, const char*, const BYTE*, BYTE port, DWORD status) {
    std::lock_guard g(g_reportLock);
    g_reports.push_back({port, status});
}
void OnLap(void*, const BYTE*, const BYTE*, const char*, const BYTE*, DWORD port, DWORD status) {
    OnSerial(nullptr, nullptr, nullptr, nullptr, nullptr, static_cast<BYTE>(port), status);
}
std::vector<Report> Reports() {
    std::lock_guard g(g_reportLock);
    return g_reports;
}

constexpr int kDialupModemPort = 10;
constexpr int kNullModemPort = 11;
constexpr int kFaxModemPort = 12;

class ClientAppsTest : public SerialHostTest {
  protected:
    void SetUp() override {
        SerialHostTest::SetUp();
        {
            std::lock_guard g(g_reportLock);
            g_reports.clear();
        }
        SetPppdProgram("/bin/true");
        ::mkdir((home.path() + "/installer").c_str(), 0700);
        ASSERT_TRUE(installer::Update([](installer::State& state) {
            state.ports.push_back({kDialupModemPort, installer::PortKind::DialupModem, false});
            state.ports.push_back({kNullModemPort, installer::PortKind::NullModem, false});
            state.ports.push_back({kFaxModemPort, installer::PortKind::FaxModem, false});
        }));
    }
    void TearDown() override {
        SetPppdProgram("");
        SerialHostTest::TearDown();
    }
    // The user's client record of a class, bound to `port`.
    template <typename Cfg>
    static void AddAppRecord(WORD uuid, const char* name, DWORD port) {
        Cfg app;
        app.m_uuid = uuid;
        app.m_guid = comif_test::ShortGuid(uuid);
        GuidToText(app.m_guid, app.m_guidText);
        CopyTextField(app.m_name, sizeof app.m_name, name);
        app.m_comPortNumber = port;
        ASSERT_EQ(app.Write(), 0);
    }
    BtResult Request(WORD uuid, const char* name = "") {
        const GUID guid = comif_test::ShortGuid(uuid);
        const BYTE* g = reinterpret_cast<const BYTE*>(&guid);
        switch (uuid) {
            case 0x1102:
                return g_btComIf.LAPCreateConnection(nullptr, OnLap, comif_test::kB, g, name, 0);
            case 0x1103:
                return g_btComIf.DUNCreateConnection(nullptr, OnSerial, comif_test::kB, g, name, 0);
            case 0x1111:
                return g_btComIf.FaxCreateConnection(nullptr, OnSerial, comif_test::kB, g, name, 0);
            default:
                return g_btComIf.SPPCreateConnection(nullptr, OnSerial, comif_test::kB, g, name, 0);
        }
    }
    bool ReportsReach(size_t count) {
        return Eventually([&] { return Reports().size() >= count; }, 5000);
    }
    CBtSerialApp* ClientOn(int port) {
        CBtComIfLock lock;
        return g_btComIf.m_portTable[port].client.get();
    }
};

TEST_F(ClientAppsTest, EachKindReportsItsLinkAndWritesItsAutoConnectEntry) {
    struct Case {
        const char* what;
        WORD uuid;
        int port;
        BtResult up;
        DWORD mtu;
    } cases[] = {
        {"serial", 0x1101, 5, 0, 0},
        {"LAN access", 0x1102, kNullModemPort, 0x81000013, 1520},
        {"fax", 0x1111, kFaxModemPort, 0, 128},
        {"dial-up", 0x1103, kDialupModemPort, 0x81000013, 0},
    };
    AddAppRecord<CBTSPPAppCfg>(0x1101, "Serial", 5);
    AddAppRecord<CBTLAPAppCfg>(0x1102, "LAN", 0);
    AddAppRecord<CBTFAXAppCfg>(0x1111, "Fax", 0);
    AddAppRecord<CBTDUNAppCfg>(0x1103, "Dial-up", kDialupModemPort);
    BYTE channel = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++channel;
        RecordOnB(c.uuid, channel);
        PeerPort peer(PeerOf(radio, *b));
        peer.Open(true, channel);
        const size_t before = Reports().size();
        ASSERT_EQ(Request(c.uuid), BT_SUCCESS);
        ASSERT_TRUE(ReportsReach(before + 1));
        EXPECT_EQ(Reports().back().status, c.up);
        EXPECT_EQ(Reports().back().comPort, c.port);
        ASSERT_EQ(peer.Management(), std::optional<uint32_t>(0));
        CBTAutoConnect entry(c.port);
        ASSERT_EQ(entry.Read(), 0);
        EXPECT_EQ(entry.m_mtu, c.mtu);
        EXPECT_EQ(entry.m_uuid, c.uuid);
        EXPECT_EQ(0, std::memcmp(entry.m_bdAddr, comif_test::kB, 6));
        EXPECT_NE(ClientOn(c.port), nullptr);
        // The peer ends the link: the final result, and the port is free again.
        peer.Close();
        ASSERT_TRUE(ReportsReach(before + 2));
        EXPECT_EQ(Reports().back().status, 0x810001A4u);
        EXPECT_EQ(ClientOn(c.port), nullptr);
    }
}

TEST_F(ClientAppsTest, LinkThatNeverCameUpReportsItsFailure) {
    AddAppRecord<CBTSPPAppCfg>(0x1101, "Serial", 5);
    RecordOnB(0x1101, 6);  // offered, but nobody listens on the channel
    ASSERT_EQ(Request(0x1101), BT_SUCCESS);
    ASSERT_TRUE(ReportsReach(1));
    EXPECT_EQ(Reports().back().status, 0x810001A3u);
    EXPECT_EQ(Reports().size(), 1u) << "one report for one link";
    EXPECT_EQ(ClientOn(5), nullptr);
}

TEST_F(ClientAppsTest, ConnectionWhosePortIsBusyFailsBeforeAnyTraffic) {
    // A serial service holds COM5; a saved connection to B names the same port.
    CBTSPPServiceCfg service;
    service.m_uuid = 0x1101;
    CopyTextField(service.m_name, sizeof service.m_name, "Server");
    service.m_comPortNumber = 5;
    ASSERT_EQ(service.Write(), 0);
    const GUID spp = comif_test::ShortGuid(0x1101);
    ASSERT_EQ(g_btComIf.SPPCreateConnection(nullptr, nullptr, nullptr,
                                            reinterpret_cast<const BYTE*>(&spp), "Server", 1),
              BT_SUCCESS);
    AddAppRecord<CBTSPPAppCfg>(0x1101, "Serial", 5);
    const BYTE phone[3] = {0x5A, 0x02, 0x0C};
    ASSERT_EQ(CreateConnection("To B", "Serial", 0x1101, comif_test::kB, phone, "Peer B", 0, 0), 0);
    {
        CBTConnectionInfoCfg info("To B");
        ASSERT_EQ(info.Read(), 0);
        static_cast<CBTSPPAppCfg*>(info.App())->m_comPortNumber = 5;
        ASSERT_EQ(info.Write(), 0);
    }
    RecordOnB(0x1101, 6);
    ASSERT_EQ(Request(0x1101, "To B"), BT_SUCCESS);
    ASSERT_TRUE(ReportsReach(1));
    EXPECT_EQ(Reports().back().status, 0x81000016u);
}

// The serial client's port when its first record names none and the pool has none to give.
TEST_F(ClientAppsTest, PortComesFromTheConfigurationInThreePasses) {
    AddAppRecord<CBTSPPAppCfg>(0x1101, "First", 0);
    struct Case {
        const char* what;
        const char* serviceName;
        bool busyEight;
        bool records;
        int port;  // 0: none, the start fails with 0x81000007
    } cases[] = {
        {"none", "Other", false, false, 0},
        {"the auto-connect entry made for the service", "Modem Link", false, true, 9},
        {"a record no auto-connect entry holds", "Other", false, true, 8},
        {"any record on a free port", "Other", true, true, 9},
    };
    bool added = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.records && !added) {
            added = true;
            AddAppRecord<CBTSPPAppCfg>(0x1101, "Eight", 8);
            AddAppRecord<CBTSPPAppCfg>(0x1101, "Nine", 9);
            CBTAutoConnect entry(9);
            CopyTextField(entry.m_serviceName, sizeof entry.m_serviceName, "Modem Link");
            ASSERT_EQ(entry.Write(), 0);
        }
        const GUID spp = comif_test::ShortGuid(0x1101);
        CBtComIfLock lock;
        if (c.busyEight) {
            g_btComIf.m_portTable[8].kind = kPortSerialClient;
            g_btComIf.m_portTable[8].client = std::make_unique<CBtSerialApp>(
                nullptr, nullptr, comif_test::kB, reinterpret_cast<const BYTE*>(&spp), "Busy");
        }
        CBtSerialApp app(nullptr, nullptr, comif_test::kB, reinterpret_cast<const BYTE*>(&spp),
                         c.serviceName);
        // The peer was never discovered: the start stops at the service lookup.
        EXPECT_EQ(app.Start(), c.port ? 0x81000006u : 0x81000007u);
        EXPECT_EQ(app.m_ComPort, c.port);
        g_btComIf.m_portTable[8] = PortTableEntry{};
    }
}

TEST_F(ClientAppsTest, DialUpWithoutPppdIsRefused) {
    SetPppdProgram(home.path() + "/no-pppd");
    AddAppRecord<CBTDUNAppCfg>(0x1103, "Dial-up", kDialupModemPort);
    RecordOnB(0x1103, 4);
    ASSERT_EQ(Request(0x1103), BT_SUCCESS);
    ASSERT_TRUE(ReportsReach(1));
    EXPECT_EQ(Reports().back().status, 0x8100000Eu);
}

// Deleting a connected dial-up client drops and raises DTR and waits up to 5 s for the peer;
// it closes the port itself only when the peer let the time pass.
TEST_F(ClientAppsTest, DialUpHangsUpAndWaitsForThePeer) {
    AddAppRecord<CBTDUNAppCfg>(0x1103, "Dial-up", kDialupModemPort);
    RecordOnB(0x1103, 4);
    for (bool peerHangsUp : {true, false}) {
        SCOPED_TRACE(peerHangsUp ? "the peer ends the link" : "the peer stays");
        PeerPort peer(PeerOf(radio, *b));
        peer.Open(true, 4);
        const size_t before = Reports().size();
        ASSERT_EQ(Request(0x1103), BT_SUCCESS);
        ASSERT_TRUE(ReportsReach(before + 1));
        ASSERT_EQ(peer.Management(), std::optional<uint32_t>(0));
        ASSERT_TRUE(Eventually([&] { return peer.PeerSignals() == 0; }));
        std::atomic<bool> sawDtrDrop{false};
        std::thread watcher;
        if (peerHangsUp)
            watcher = std::thread([&] {
                // DTR drops (the line hangs up) and comes back: the peer ends the link.
                Eventually([&] { return peer.PeerSignals() & 0x01; }, 5000);
                sawDtrDrop = true;
                peer.Close();
            });
        const uint64_t start = clock.TickMs();
        EXPECT_EQ(g_btComIf.DUNRemoveConnection(nullptr, 0, kDialupModemPort), BT_SUCCESS);
        const uint64_t waited = clock.TickMs() - start;
        if (watcher.joinable())
            watcher.join();
        if (peerHangsUp) {
            EXPECT_TRUE(sawDtrDrop);
            EXPECT_LT(waited, 5000u);
        } else {
            EXPECT_GE(waited, 5000u);
            EXPECT_TRUE(peer.Management().has_value()) << "the host closed the link itself";
        }
        EXPECT_EQ(ClientOn(kDialupModemPort), nullptr);
    }
}

}  // namespace
