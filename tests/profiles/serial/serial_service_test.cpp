// The serial port service on a started host: its COM port from the pool, its SDP record with
// the handheld-synchronisation mark, a peer's link reported to the requester and to the
// service-state callback.
#include "drivers/radio/sdp.h"
#include "profiles/serial/serial_service.h"
#include "serial_fixture.h"
#include "suite/installer/installer_state.h"
#include "win32/registry.h"

#include <cstring>

#include <sys/stat.h>

namespace {

using namespace serial_test;

struct OwnerCall {
    BYTE comPort;
    DWORD status;
    std::string name;
};
std::mutex g_callLock;
std::vector<OwnerCall> g_calls;

void OnOwner(void*, const BYTE*, const BYTE*, const char* name, const BYTE*, BYTE comPort,
             DWORD status) {
    std::lock_guard g(g_callLock);
    g_calls.push_back({comPort, status, name ? name : ""});
}

std::vector<OwnerCall> Calls() {
    std::lock_guard g(g_callLock);
    return g_calls;
}

class SerialServiceTest : public SerialHostTest {
  protected:
    void SetUp() override {
        SerialHostTest::SetUp();
        std::lock_guard g(g_callLock);
        g_calls.clear();
    }
    // Virtual ports the installer made, without the installer running.
    void InstallPorts(std::initializer_list<int> numbers) {
        ::mkdir((home.path() + "/installer").c_str(), 0700);
        ASSERT_TRUE(installer::Update([&](installer::State& state) {
            for (int n : numbers)
                state.ports.push_back({n, installer::PortKind::Serial, false});
        }));
    }
    void AddSerialRecord(const char* name, DWORD port) {
        CBTSPPServiceCfg cfg;
        cfg.m_uuid = 0x1101;
        cfg.m_guid = comif_test::ShortGuid(0x1101);
        CopyTextField(cfg.m_name, sizeof cfg.m_name, name);
        cfg.m_comPortNumber = port;
        ASSERT_EQ(cfg.Write(), 0);
    }
    BtResult StartServer(const char* name) {
        const GUID uuid = comif_test::ShortGuid(0x1101);
        return g_btComIf.SPPCreateConnection(nullptr, OnOwner, nullptr,
                                             reinterpret_cast<const BYTE*>(&uuid), name, 1);
    }
    CBtSerialService* ServerOn(int port) {
        CBtComIfLock lock;
        return g_btComIf.m_portTable[port].server.get();
    }
    void SetHandheldSyncPort(const char* text) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows CE Services", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "SerialPort", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>(std::strlen(text) + 1));
        RegCloseKey(key);
    }
    bool RecordHas(DWORD record, uint16_t attribute) {
        return radio.Locked([&](zorian::Radio&) {
            auto it = a->sdp->records.find(record);
            return it != a->sdp->records.end() && it->second.attributes.count(attribute) > 0;
        });
    }
};

TEST_F(SerialServiceTest, TakesAPortFromThePoolAndKeepsItInItsRecord) {
    InstallPorts({7, 8});
    AddSerialRecord("Serial A", 0);
    ASSERT_EQ(StartServer("Serial A"), 0u);
    CBtSerialService* service = ServerOn(7);
    ASSERT_TRUE(service);
    CBTSPPServiceCfg saved;
    ASSERT_EQ(saved.ReadByName("Serial A"), 0);
    EXPECT_EQ(saved.m_comPortNumber, 7u);
    EXPECT_EQ(ServiceCodBitCount(kCodTelephony) + ServiceCodBitCount(kCodNetworking), 0);
}

TEST_F(SerialServiceTest, NoFreePortFailsWithOne) {
    AddSerialRecord("Serial A", 0);
    EXPECT_EQ(StartServer("Serial A"), 1u);
    CBTSPPServiceCfg saved;
    ASSERT_EQ(saved.ReadByName("Serial A"), 0);
    EXPECT_EQ(saved.m_comPortNumber, 0u);
}

TEST_F(SerialServiceTest, HandheldSyncMarkOnlyOnTheNamedPort) {
    struct Case {
        const char* setting;  // null: no setting at all
        bool marked;
    } cases[] = {{"com8", true}, {"COM9", false}, {"LPT8", false}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(none)");
        if (c.setting)
            SetHandheldSyncPort(c.setting);
        AddSerialRecord("Sync", 8);
        ASSERT_EQ(StartServer("Sync"), 0u);
        CBtSerialService* service = ServerOn(8);
        ASSERT_TRUE(service);
        EXPECT_EQ(RecordHas(service->m_hSdpRecord, 0x8001), c.marked);
        EXPECT_TRUE(RecordHas(service->m_hSdpRecord, 0x0100));
        EXPECT_EQ(g_btComIf.SPPRemoveConnection(nullptr, 1, 8), 0u);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows CE Services");
    }
}

TEST_F(SerialServiceTest, PeerLinkIsReportedWithItsPort) {
    AddSerialRecord("Serial A", 9);
    ASSERT_EQ(StartServer("Serial A"), 0u);
    CBtSerialService* service = ServerOn(9);
    ASSERT_TRUE(service);
    PeerPort peer(PeerOf(radio, *b));
    peer.Open(false, service->m_Scn, a->addr);
    ASSERT_NE(peer.handle(), 0);
    ASSERT_EQ(peer.Management(), std::optional<uint32_t>(0));
    ASSERT_TRUE(Eventually([] { return Calls().size() == 1; }));
    EXPECT_EQ(Calls()[0].comPort, 9);
    EXPECT_EQ(Calls()[0].status, 0u);
    peer.Close();
    ASSERT_TRUE(Eventually([] { return Calls().size() == 2; }));
    EXPECT_EQ(Calls()[1].status, 1u);
}

}  // namespace
