// The dial-up and fax gateways on a started host: a peer that connects is bridged to a scripted
// modem on a pseudo-terminal, bytes both ways and the modem lines mirrored, and the service's
// state reports follow the link.
#include "connmgr/inquiry_app.h"
#include "profiles/serial/modem_gateway_service.h"
#include "serial_fixture.h"
#include "stack/rfcomm/port.h"

#include <sys/ioctl.h>

namespace {

using namespace serial_test;

constexpr int kModemPort = 5;

std::mutex g_stateLock;
std::vector<std::pair<DWORD, zorian::BdAddr>> g_states;  // (state, peer)

void OnServiceState(void*, const BtServiceRecord* record) {
    std::lock_guard g(g_stateLock);
    g_states.emplace_back(DWORD{record->state}, zorian::BdAddr::From(record->peerAddr));
}

std::vector<std::pair<DWORD, zorian::BdAddr>> States() {
    std::lock_guard g(g_stateLock);
    return g_states;
}

class ModemGatewayTest : public SerialHostTest {
  protected:
    void SetUp() override {
        SerialHostTest::SetUp();
        {
            std::lock_guard g(g_stateLock);
            g_states.clear();
        }
        CBtComIfLock lock;
        g_btInquiryApp.SetCallbacks(nullptr, nullptr, nullptr, nullptr, OnServiceState);
    }
    void TearDown() override {
        {
            CBtComIfLock lock;
            g_btInquiryApp.SetCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        SerialHostTest::TearDown();
    }
    template <typename Cfg>
    void ConfigureModem(DWORD port) {
        Cfg cfg;
        cfg.Read();
        cfg.m_uuid = Cfg().m_uuid;
        cfg.m_modemComPortNumber = port;
        cfg.m_flowControl = 1;
        ASSERT_EQ(cfg.Write(), 0);
    }
    CBtDialupService* Dialup() {
        CBtComIfLock lock;
        return g_btComIf.m_dialupServer.object.get();
    }
    uint8_t ServiceByte() {
        return radio.Locked([&](zorian::Radio&) { return a->cls.b[0]; });
    }
    // The host's counters of the gateway's port: bytes sent and writes.
    std::pair<DWORD, DWORD> SentAndWrites(WORD handle) {
        BtConnectionStats stats{};
        PORT_GetConnectionStats(handle, &stats);
        return {stats.words[0], stats.words[2]};
    }
    FakeLines lines;
};

TEST_F(ModemGatewayTest, PeerTalksToTheModemWithItsLinesMirrored) {
    ConfigureModem<CBTDUNServiceCfg>(kModemPort);
    ScriptedModem modem(kModemPort);
    lines.inputs = TIOCM_CTS | TIOCM_CD;  // the modem asserts CTS and carrier already
    lines.Install();
    ASSERT_EQ(g_btComIf.DUNCreateConnection(nullptr, nullptr, nullptr, nullptr, nullptr, 1), 0u);
    CBtDialupService* service = Dialup();
    ASSERT_TRUE(service);
    EXPECT_EQ(ServiceByte() & (kCodTelephony | kCodNetworking), kCodTelephony | kCodNetworking);

    PeerPort peer(PeerOf(radio, *b));
    peer.Open(false, service->m_Scn, a->addr);
    ASSERT_NE(peer.handle(), 0);
    ASSERT_EQ(peer.Management(), std::optional<uint32_t>(0));
    ASSERT_TRUE(Eventually([&] { return BridgeForPort(service->m_hRfcomPort) != nullptr; }));
    // CTS and carrier reach the peer as RTS/CTS and CD before any data.
    ASSERT_TRUE(Eventually([&] { return peer.PeerSignals() == (0x02 | 0x08); }))
        << int(peer.PeerSignals());
    EXPECT_TRUE(lines.outputs & TIOCM_DTR) << "DTR held on while the bridge is open";

    ASSERT_TRUE(peer.WriteAll("ATZ\rATDT5551234\r"));
    EXPECT_EQ(peer.Read(23), "\r\nOK\r\n\r\nCONNECT 57600\r\n");
    ASSERT_TRUE(Eventually([&] { return modem.Connected(); }));

    // A burst from the modem leaves in blocks of at most 1024 bytes.
    const auto before = SentAndWrites(service->m_hRfcomPort);
    const std::string burst = Pattern(3000, 1);
    modem.Send(burst);
    EXPECT_EQ(peer.Read(burst.size()), burst);
    const auto after = SentAndWrites(service->m_hRfcomPort);
    EXPECT_EQ(after.first - before.first, 3000u);
    EXPECT_GE(after.second - before.second, 3u);

    const std::string upload = Pattern(200000, 2);
    ASSERT_TRUE(peer.WriteAll(upload));
    EXPECT_EQ(modem.TakeData(upload.size()), upload);

    // Line changes pass on as they happen: CTS drops, DSR rises; the peer lowers its CTS.
    lines.inputs = TIOCM_CD | TIOCM_DSR;
    EXPECT_TRUE(Eventually([&] { return peer.PeerSignals() == (0x01 | 0x08); }))
        << int(peer.PeerSignals());
    lines.outputs |= TIOCM_RTS;
    peer.Control(PORT_CLR_CTSRTS);
    EXPECT_TRUE(Eventually([&] { return !(lines.outputs & TIOCM_RTS); }));

    const auto states = States();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().first, 2u);
    EXPECT_EQ(states.back().second, b->addr);

    peer.Close();
    EXPECT_TRUE(Eventually([&] { return !States().empty() && States().back().first == 0; }));
    EXPECT_TRUE(Eventually([&] { return BridgeForPort(service->m_hRfcomPort) == nullptr; }));
    EXPECT_FALSE(lines.outputs & TIOCM_DTR) << "DTR dropped when the bridge closes";
}

TEST_F(ModemGatewayTest, NoModemMeansNoService) {
    // No modem configured and none installed but the suite's: the start fails, nothing stays.
    ASSERT_EQ(g_btComIf.DUNCreateConnection(nullptr, nullptr, nullptr, nullptr, nullptr, 1),
              0x8100000Cu);
    EXPECT_EQ(Dialup(), nullptr);
    EXPECT_EQ(ServiceByte() & (kCodTelephony | kCodNetworking), 0);
    ASSERT_EQ(g_btComIf.FaxCreateConnection(nullptr, nullptr, nullptr, nullptr, nullptr, 1),
              0x8100000Cu);
}

TEST_F(ModemGatewayTest, ModemThatCannotBeOpenedLeavesThePeerConnected) {
    // The configured port has no terminal behind it: the link stays, the bridge does not open.
    ConfigureModem<CBTFAXServiceCfg>(kModemPort + 1);
    ASSERT_EQ(g_btComIf.FaxCreateConnection(nullptr, nullptr, nullptr, nullptr, nullptr, 1), 0u);
    CBtFaxService* service = nullptr;
    {
        CBtComIfLock lock;
        service = g_btComIf.m_faxServer.object.get();
    }
    ASSERT_TRUE(service);
    EXPECT_EQ(ServiceByte() & kCodTelephony, kCodTelephony);
    PeerPort peer(PeerOf(radio, *b));
    peer.Open(false, service->m_Scn, a->addr);
    ASSERT_NE(peer.handle(), 0);
    ASSERT_EQ(peer.Management(), std::optional<uint32_t>(0));
    ASSERT_TRUE(Eventually([&] { return !States().empty() && States().back().first == 2; }));
    EXPECT_EQ(service->m_bBridgeOpen, 0u);
}

}  // namespace
