// Object push, synchronisation and file transfer through the manager on the in-process radio:
// requests discover the peer's record and build their client, aborts cancel a request still in
// discovery, file transfer clients are named by handles that a closed client's successor does not
// answer to, one client per peer, and every operation with nothing to act on says so.
#include "support/service_harness.h"

#include "common/rem_dev_info.h"
#include "stack/obex/obex_util.h"
#include "support/ftp_open_sink.h"

#include <fstream>
#include <mutex>

namespace {

using namespace comif_test;

const BYTE kC[6] = {0x00, 0x00, 0x00, 0x0c, 0x0c, 0x0c};

std::mutex g_lock;
std::vector<std::pair<DWORD, BtResult>> g_oppResults;  // (operation, result)

void OnOppResult(void*, const BYTE*, const BYTE*, const char*, const BYTE*, DWORD operation,
                 DWORD result, void*) {
    std::lock_guard g(g_lock);
    g_oppResults.emplace_back(operation, result);
}

size_t OppResultCount() {
    std::lock_guard g(g_lock);
    return g_oppResults.size();
}

struct RecordingSink : FtpOpenSink {
    void OnOpen(DWORD handle, DWORD kind, DWORD result) override {
        std::lock_guard g(g_lock);
        opens.push_back({static_cast<LONG>(handle), static_cast<LONG>(kind), result});
    }
    struct Open {
        LONG handle;
        LONG kind;
        BtResult result;
    };
    std::vector<Open> opens;
};

class BackEndsTest : public ComIfTest {
  protected:
    void SetUp() override {
        ComIfTest::SetUp();
        std::lock_guard g(g_lock);
        g_oppResults.clear();
    }
    BtResult Push(const BYTE* to = kB, const std::string& file = "/tmp/card.vcf") {
        const GUID uuid = ShortGuid(0x1105);
        LONG handle = 0;
        const std::u16string path(file.begin(), file.end());
        const BtResult r =
            g_btComIf.OPP_Push(nullptr, OnOppResult, nullptr, to,
                               reinterpret_cast<const BYTE*>(&uuid), path.c_str(), "", &handle);
        if (r == BT_SUCCESS) {
            EXPECT_EQ(handle, 1);
        }
        return r;
    }
    BtResult Open(const BYTE* to, LONG* handle) {
        const GUID uuid = ShortGuid(0x1106);
        return g_btComIf.FTP_ClientOpen(&sink, to, reinterpret_cast<const BYTE*>(&uuid), "",
                                        handle);
    }
    // A file transfer client to `to` in slot `slot`, as an earlier open would have left it.
    static void PlaceFtpClient(int slot, const BYTE* to, LONG handle) {
        const GUID uuid = ShortGuid(0x1106);
        CBtComIfLock lock;
        auto app = std::make_unique<CBtFtpApp>(handle, nullptr, to,
                                               reinterpret_cast<const BYTE*>(&uuid), "");
        app->m_pCfg = new CBTFTPAppCfg();  // what its open reads
        g_btComIf.m_ftpClients[slot] = std::move(app);
    }
    RecordingSink sink;
};

TEST_F(BackEndsTest, PushDiscoversThePeerAndOneClientRunsAtATime) {
    RecordOnB(0x1105, 4);
    Up();
    // The pushed file is read before anything connects.
    std::ofstream(home.path() + "/card.vcf") << "BEGIN:VCARD\r\nEND:VCARD\r\n";
    ASSERT_EQ(Push(kB, home.path() + "/card.vcf"), BT_SUCCESS);
    ASSERT_TRUE(AirUntilIdle());
    // Nothing serves B's channel: the client reports the failed connection once and goes.
    ASSERT_TRUE(Eventually([] { return OppResultCount() == 1; }));
    {
        std::lock_guard g(g_lock);
        EXPECT_EQ(g_oppResults[0].first, 1u);
        EXPECT_NE(g_oppResults[0].second, BT_SUCCESS);
    }
    ASSERT_TRUE(Eventually([] {
        CBtComIfLock lock;
        return g_btComIf.m_oppClient.get() == nullptr;
    }));

    // While a client runs, another push is refused at once and starts no discovery.
    const GUID uuid = ShortGuid(0x1105);
    {
        CBtComIfLock lock;
        g_btComIf.m_oppClient = std::make_unique<CBtOppApp>(
            nullptr, OnOppResult, nullptr, kB, reinterpret_cast<const BYTE*>(&uuid), "", nullptr, 0);
    }
    EXPECT_EQ(Push(kC), BT_ERR_OPP_EXISTS);
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_pendingRequest.busy, 0u);
        EXPECT_EQ(CBtRemDevInfo::Find(kC), nullptr);
    }
    // The abort goes to the client (which has no connection to abort); releasing its owner
    // detaches the owner's callbacks.
    EXPECT_EQ(g_btComIf.OPP_Abort(0), 0x81000122u);
    EXPECT_EQ(g_btComIf.OPP_ReleaseClient(1), BT_SUCCESS);
    CBtComIfLock lock;
    g_btComIf.m_oppClient.reset();
    EXPECT_EQ(OppResultCount(), 1u);
}

TEST_F(BackEndsTest, AbortDuringDiscoveryBuildsNothingAndCallsNothing) {
    RecordOnB(0x1105, 4);
    Up();
    ASSERT_EQ(Push(), BT_SUCCESS);
    EXPECT_EQ(g_btComIf.OPP_Abort(0), BT_SUCCESS);
    ASSERT_TRUE(AirUntilIdle());
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_btComIf.m_oppClient.get(), nullptr);
    }
    EXPECT_EQ(OppResultCount(), 0u);
    // Nothing pends any more: a second abort has nothing to act on.
    EXPECT_EQ(g_btComIf.OPP_Abort(0), BT_ERR_OPP_NONE);

    // The same for a synchronisation.
    const GUID sync = ShortGuid(0x1104);
    ASSERT_EQ(g_btComIf.SYNC_Synchronize(nullptr, nullptr, nullptr, kB,
                                         reinterpret_cast<const BYTE*>(&sync), "", 0x01),
              BT_SUCCESS);
    EXPECT_EQ(g_btComIf.OPP_Abort(0), BT_ERR_OPP_NONE);  // not an object push request
    EXPECT_EQ(g_btComIf.SYNC_Abort(), BT_SUCCESS);
    ASSERT_TRUE(AirUntilIdle());
    CBtComIfLock lock;
    EXPECT_EQ(g_btComIf.m_syncClient, nullptr);
}

TEST_F(BackEndsTest, FileTransferClientsAreNamedByHandles) {
    RecordOnB(0x1106, 6);
    CBTFTPAppCfg app;  // the client's default application record
    app.m_guid = ShortGuid(0x1106);
    GuidToText(app.m_guid, app.m_guidText);
    ASSERT_EQ(app.WriteAs("0001"), 0);
    Up();
    LONG first = 0;
    ASSERT_EQ(Open(kB, &first), BT_SUCCESS);
    EXPECT_EQ(first & 0xFFFF, 0);  // slot 0
    ASSERT_TRUE(AirUntilIdle());
    {
        CBtComIfLock lock;
        ASSERT_NE(g_btComIf.m_ftpClients[0].get(), nullptr);
    }
    // Operations reach the client's engine session (nothing serves B: it never opened).
    EXPECT_NE(g_btComIf.FTP_PutFile(first, u"/tmp/a.txt"), BT_ERR_FTP_NO_CLIENT);
    EXPECT_NE(g_btComIf.FTP_FolderListing(first), BT_ERR_FTP_NO_CLIENT);
    // One client per peer.
    LONG again = -1;
    EXPECT_EQ(Open(kB, &again), BT_ERR_BUSY);
    EXPECT_EQ(again, 0);

    // Closed and opened again in the same slot: the old handle reaches nothing.
    EXPECT_EQ(g_btComIf.FTP_DeleteClient(first), BT_SUCCESS);
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_btComIf.m_ftpClients[0].get(), nullptr);
    }
    // The engine's session keeps its slot until the peer has answered the DISCONNECT; an open
    // before then is refused as "slot in use", by design.
    ASSERT_TRUE(Eventually([&] {
        return FtpClient_SessionState(static_cast<DWORD>(first)) == FTP_CLI_CLOSED;
    }));
    LONG second = 0;
    ASSERT_EQ(Open(kB, &second), BT_SUCCESS);
    EXPECT_EQ(second & 0xFFFF, 0);
    EXPECT_NE(second >> 16, first >> 16);
    ASSERT_TRUE(AirUntilIdle());
    for (LONG bad : {first, second + 5, LONG{7}})
        EXPECT_EQ(g_btComIf.FTP_Root(bad), BT_ERR_FTP_NO_CLIENT) << std::hex << bad;
    EXPECT_EQ(g_btComIf.FTP_Abort(first), BT_ERR_FTP_NO_CLIENT);
    EXPECT_EQ(g_btComIf.FTP_DeleteClient(first), BT_SUCCESS);  // always 0, deletes nothing
    EXPECT_NE(g_btComIf.FTP_Root(second), BT_ERR_FTP_NO_CLIENT);
    EXPECT_EQ(g_btComIf.FTP_DeleteClient(second), BT_SUCCESS);
}

TEST_F(BackEndsTest, FtpOpenLooksAtEverySlotAndTakesTheFirstFree) {
    Up();
    const BYTE peers[5][6] = {{0, 0, 0, 1, 1, 1},
                              {0, 0, 0, 2, 2, 2},
                              {0, 0, 0, 3, 3, 3},
                              {0, 0, 0, 4, 4, 4},
                              {0, 0, 0, 5, 5, 5}};
    // Slot 0 was freed; slot 1 still holds a client to the first peer.
    PlaceFtpClient(1, peers[0], 0x00010001);
    LONG handle = -1;
    EXPECT_EQ(Open(peers[0], &handle), BT_ERR_BUSY);
    EXPECT_EQ(handle, 0);
    for (int slot : {0, 2, 3, 4})
        PlaceFtpClient(slot, peers[slot], 0x00010000 | slot);
    EXPECT_EQ(Open(kC, &handle), BT_ERR_FTP_EXISTS);  // the sixth client
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_pendingRequest.busy, 0u);
    }
    // The handle is set also when discovery does not start, and each open moves the sequence.
    SetAttached(false);
    ASSERT_TRUE(Eventually([] { return CBtComIf::IsRadioUp() == 0; }));
    PlaceFtpClient(1, peers[0], 0x00010001);
    EXPECT_EQ(Open(kC, &handle), BT_ERR_RADIO_NOT_UP);
    EXPECT_EQ(handle & 0xFFFF, 0);
    LONG next = 0;
    EXPECT_EQ(Open(kC, &next), BT_ERR_RADIO_NOT_UP);
    EXPECT_EQ(next, handle + 0x10000);
    CBtComIfLock lock;
    for (auto& client : g_btComIf.m_ftpClients)
        client.reset();
}

TEST_F(BackEndsTest, OperationsWithNothingToActOnSaySo) {
    Up();
    const GUID opp = ShortGuid(0x1105);
    const struct {
        const char* what;
        BtResult got;
        BtResult want;
    } cases[] = {
        {"OPP_Abort", g_btComIf.OPP_Abort(0), BT_ERR_OPP_NONE},
        {"OPP_ServerEventAuthorization", g_btComIf.OPP_ServerEventAuthorization(1, 2, 0, nullptr),
         BT_ERR_OPP_NONE},
        {"OPP_RemoveServerConnection", g_btComIf.OPP_RemoveServerConnection(),
         BT_ERR_OPP_NO_SERVER},
        {"OPP_ReleaseClient", g_btComIf.OPP_ReleaseClient(1), BT_SUCCESS},
        {"SYNC_Abort", g_btComIf.SYNC_Abort(), BT_ERR_SYNC_NONE},
        {"SYNC_ResolveConflict", g_btComIf.SYNC_ResolveConflict(0, 2, 0), BT_ERR_SYNC_NONE},
        {"SYNC_Authorize0Vcf", g_btComIf.SYNC_Authorize0Vcf(0, 1, 0, nullptr), BT_ERR_SYNC_NONE},
        {"SYNC_RemoveServerConnection", g_btComIf.SYNC_RemoveServerConnection(),
         BT_ERR_SYNC_NO_SERVER},
        {"FTP_Abort", g_btComIf.FTP_Abort(0x10000), BT_ERR_FTP_NO_CLIENT},
        {"FTP_ServerEventAuthorization", g_btComIf.FTP_ServerEventAuthorization(1, 2, 0, nullptr),
         BT_ERR_FTP_NO_CLIENT},
        {"FTP_RemoveServerConnection", g_btComIf.FTP_RemoveServerConnection(), BT_SUCCESS},
        {"BIPRemoveServer", g_btComIf.BIPRemoveServer(0), BT_ERR_BIP_NONE},
        {"BPPRemoveServer", g_btComIf.BPPRemoveServer(), BT_ERR_BPP_NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;

    // With the servers there, the answers reach them in their order.
    ASSERT_EQ(g_btComIf.OPP_CreateServerConnection(reinterpret_cast<const BYTE*>(&opp)),
              BT_SUCCESS);
    // A sync server with no store to offer does not start, and the manager keeps none.
    EXPECT_EQ(g_btComIf.SYNC_CreateServerConnection(reinterpret_cast<const BYTE*>(&opp)),
              0x81000138u);
    EXPECT_EQ(g_btComIf.SYNC_Authorize0Vcf(9, 1, 0, nullptr), BT_ERR_SYNC_NONE);
    EXPECT_EQ(g_btComIf.OPP_ServerEventAuthorization(7, 3, 1, nullptr), BT_SUCCESS);
    EXPECT_EQ(g_btComIf.OPP_RemoveServerConnection(), BT_SUCCESS);
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_btComIf.m_oppServer.object.get(), nullptr);
    }
    EXPECT_EQ(g_btComIf.SYNC_ReleaseServerCallbacks(), BT_SUCCESS);
}

TEST_F(BackEndsTest, ImagingServersOfEachModeAreRemovedApart) {
    OBEX_RegisterLayerHooks();  // the imaging server runs on the OBEX engine, as in the host
    Up();
    const GUID bip = ShortGuid(0x111B);
    const BYTE* guid = reinterpret_cast<const BYTE*>(&bip);
    // The image push mode needs no printer.
    EXPECT_EQ(g_btComIf.BIP_ServerEventAuthorization(1, 0, 0, nullptr), BT_ERR_BIP_NO_SERVER);
    ASSERT_EQ(g_btComIf.BIPCreateServer(guid, 0), BT_SUCCESS);
    EXPECT_EQ(g_btComIf.BIPCreateServer(guid, 0), BT_ERR_BIP_EXISTS);
    EXPECT_EQ(g_btComIf.BIPRemoveServer(1), BT_ERR_BIP_NONE);
    {
        CBtComIfLock lock;
        EXPECT_NE(g_btComIf.m_imagingServer.object.get(), nullptr);
    }
    // No session waits for an answer: it is passed on and dropped.
    EXPECT_EQ(g_btComIf.BIP_ServerEventAuthorization(1, 0, 0, nullptr), BT_SUCCESS);
    EXPECT_EQ(g_btComIf.BIPRemoveServer(0), BT_SUCCESS);
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_btComIf.m_imagingServer.object.get(), nullptr);
    }
    // Without a printer's device id the printing service publishes no record, unless the
    // debugging switch lets it.
    EXPECT_EQ(g_btComIf.BPPCreateServer(), 0x81000011u);
    EXPECT_EQ(g_btComIf.BPP_ServerEventAuthorization(nullptr, 0, 0, 0), BT_ERR_BPP_NO_SERVER);
    HKEY debug = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kelvorn\\BtConfig\\Debug", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &debug, nullptr),
              ERROR_SUCCESS);
    const DWORD on = 1;
    RegSetValueExA(debug, "BppIgnoreAbsenceOf1284", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(debug);
    ASSERT_EQ(g_btComIf.BPPCreateServer(), BT_SUCCESS);
    EXPECT_EQ(g_btComIf.BPPCreateServer(), BT_ERR_PRINT_SERVER_EXISTS);
    // No connect waits for an answer: it is passed on and dropped.
    EXPECT_EQ(g_btComIf.BPP_ServerEventAuthorization(nullptr, 0, 0, 0), BT_SUCCESS);
    EXPECT_EQ(g_btComIf.BPPRemoveServer(), BT_SUCCESS);
    EXPECT_EQ(g_btComIf.BPPRemoveServer(), BT_ERR_BPP_NONE);
}

}  // namespace
