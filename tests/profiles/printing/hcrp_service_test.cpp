// The HCRP printer on the in-process radio: a scripted client on B opens the control and data
// channels of the host's HCRP service, asks for credit, status and the device id, and prints;
// the bytes arrive in the private scheduler's file-backed queue.
#include "support/service_harness.h"

#include "common/printer_utils.h"
#include "hcrp_client.h"
#include "stack/obex/obex_util.h"
#include "support/private_cups.h"

#include <fstream>
#include <iterator>

namespace comif_test {
namespace {

const std::string kDeviceId = "MFG:Acme;MDL:Laser 9;CMD:PCL;CLS:PRINTER;";

class HcrpServiceTest : public ComIfTest {
  protected:
    void SetUp() override {
        ComIfTest::SetUp();
        cups = std::make_unique<testsupport::PrivateCups>(
            std::vector<testsupport::CupsPrinter>{{"Office", "usb://Acme/Laser", false, {}, true},
                                                  {"Basement", "parallel:/dev/lp0", false, {}, false}});
        if (!cups->ok())
            GTEST_SKIP() << cups->error();
        StoreId(kDeviceId);
        // The printer takes jobs without asking the user.
        CBTPrintServiceCfg print;
        print.m_uuid = 0x1126;
        print.m_guid = ShortGuid(0x1126);
        CopyTextField(print.m_name, sizeof print.m_name, "Printing");
        print.m_authorization = print.m_authentication = print.m_encryption = 0;
        ASSERT_EQ(print.Write(), 0);
        // The print imaging server that starts beside HCRP runs on the OBEX engine.
        OBEX_RegisterLayerHooks();
        Up();
    }
    // The stored id counts its own two length bytes.
    static void StoreId(const std::string& text, const char* port = "USB001") {
        std::vector<BYTE> id(text.size() + 2);
        id[0] = static_cast<BYTE>(id.size() >> 8);
        id[1] = static_cast<BYTE>(id.size());
        std::copy(text.begin(), text.end(), id.begin() + 2);
        Save1284Data(id, port, nullptr);
    }
    static BtResult Create() {
        const GUID uuid = ShortGuid(0x1126);
        return g_btComIf.HCRPCreateConnection(nullptr, nullptr, nullptr,
                                              reinterpret_cast<const BYTE*>(&uuid), nullptr);
    }
    // Starts the printer and the scripted client.
    void Start() {
        ASSERT_EQ(Create(), BT_SUCCESS);
        CBtComIfLock lock;
        CHcrpServer* server = g_btComIf.m_hcrpServer.object->server();
        ASSERT_NE(server, nullptr);
        control = server->controlChannel()->psm;
        data = server->dataChannel()->psm;
        client = std::make_unique<HcrpClient>(radio, *b, *a, [this] { stack.Tick(); });
    }
    void TearDown() override {
        client.reset();
        ComIfTest::TearDown();
        cups.reset();
    }
    bool Connected() {
        CBtComIfLock lock;
        return g_btComIf.m_hcrpServer.object && g_btComIf.m_hcrpServer.object->m_bConnected;
    }
    Bytes JobBytes(size_t expected) {
        Bytes got;
        for (int i = 0; i < 500 && got.size() < expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::ifstream in(cups->dir() + "/jobs/usb", std::ios::binary);
            got = Bytes(std::istreambuf_iterator<char>(in), {});
        }
        return got;
    }

    std::unique_ptr<testsupport::PrivateCups> cups;
    std::unique_ptr<HcrpClient> client;
    WORD control = 0;
    WORD data = 0;
};

TEST_F(HcrpServiceTest, AClientPrintsWithinItsCreditAndTheBytesArriveByteExactAsOneJob) {
    ASSERT_NO_FATAL_FAILURE(Start());
    WORD ctl = 0, dat = 0;
    ASSERT_EQ(client->Open(control, &ctl), L2CAP_CONN_OK);
    ASSERT_EQ(client->Open(data, &dat), L2CAP_CONN_OK);
    // The data channel offers an MTU of 1691.
    L2capConfigBlock offered{};
    ASSERT_EQ(client->lastConfig().size(), sizeof offered);
    std::memcpy(&offered, client->lastConfig().data(), sizeof offered);
    EXPECT_EQ(offered.mtuPresent, 1);
    EXPECT_EQ(WORD{offered.mtu}, 1691);
    EXPECT_TRUE(Connected());

    // Status and device id, answered on the control channel.
    EXPECT_EQ(client->Ask(control, ctl, {0, 5, 0, 1, 0, 0}), Bytes({0, 5, 0, 1, 0, 3, 0, 1, 0x18}));
    // The id as the printer gives it: two length bytes, then the text.
    Bytes idAnswer = {0, 6, 0, 2, 0, 18, 0, 1, 0, static_cast<BYTE>(kDeviceId.size() + 2)};
    idAnswer.insert(idAnswer.end(), kDeviceId.begin(), kDeviceId.begin() + 14);
    EXPECT_EQ(client->Ask(control, ctl, {0, 6, 0, 2, 0, 4, 0, 0, 0, 16}), idAnswer);
    EXPECT_EQ(client->Ask(control, ctl, {0, 4, 0, 3, 0, 0}), Bytes({0, 4, 0, 3, 0, 2, 0, 0}));
    EXPECT_EQ(client->Ask(control, ctl, {0, 2, 0, 4, 0}), Bytes({0, 2, 0, 4, 0, 2, 0xFF, 0xFF}));

    // The job: 10000 bytes, never more in flight than the credit granted.
    Bytes job(10000);
    for (size_t i = 0; i < job.size(); ++i)
        job[i] = static_cast<BYTE>(i * 13 + (i >> 7));
    DWORD credit = client->CreditRequest(control, ctl);
    EXPECT_EQ(credit, 4095u);
    size_t sent = 0;
    for (int round = 0; sent < job.size() && round < 500; ++round) {
        const size_t n = std::min<size_t>({credit, job.size() - sent, 1000});
        if (n) {
            ASSERT_TRUE(client->Send(dat, Bytes(job.begin() + sent, job.begin() + sent + n)));
            sent += n;
            credit -= static_cast<DWORD>(n);
        }
        radio.Advance(20);
        credit += client->CreditRequest(control, ctl);
    }
    ASSERT_EQ(sent, job.size());

    // The client drops the data channel: two seconds later the host drops the control channel
    // and is ready for the next client.
    client->Disconnect(dat);
    const auto dropped = client->Next(control, L2CAP_EVT_DISCONNECT_IND, 60);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->cid, ctl);
    EXPECT_EQ(JobBytes(job.size()), job);
    EXPECT_TRUE(ComIfTest::Eventually([&] { return !Connected(); }));
    WORD again = 0;
    EXPECT_EQ(client->Open(control, &again), L2CAP_CONN_OK);
}

TEST_F(HcrpServiceTest, ADataChannelWithoutTheControlChannelAndASecondControlChannelAreRefused) {
    ASSERT_NO_FATAL_FAILURE(Start());
    WORD cid = 0;
    EXPECT_EQ(client->Open(data, &cid), L2CAP_CONN_NO_RESOURCES);
    WORD ctl = 0;
    ASSERT_EQ(client->Open(control, &ctl), L2CAP_CONN_OK);
    // A second control channel must not take over the session's.
    EXPECT_EQ(client->Open(control, &cid), L2CAP_CONN_NO_RESOURCES);
    EXPECT_EQ(client->Ask(control, ctl, {0, 5, 0, 9, 0, 0}),
              Bytes({0, 5, 0, 9, 0, 3, 0, 1, 0x18}));
}

// Each PSM has its own reader thread in the host, so a client that is done with the control
// channel can have its data connect handled before the control channel's last configuration
// step. The fixture holds that step back: the data connect is answered "pending", then accepted
// once the control channel is up, or refused when it goes down first.
class HcrpDataBeforeControlUp : public HcrpServiceTest {
  protected:
    // The control channel configured but for our answer to the host's request, and a data
    // connect asked for.
    void OpenControlAndDialData() {
        ASSERT_NO_FATAL_FAILURE(Start());
        ctl = client->Dial(control);
        ASSERT_NE(ctl, 0);
        ASSERT_EQ(client->Answer(control), L2CAP_CONN_OK);
        ASSERT_TRUE(client->Next(control, L2CAP_EVT_CONFIG_IND));
        ASSERT_TRUE(client->SendConfig(control, ctl));
        dat = client->Dial(data);
        ASSERT_NE(dat, 0);
        ASSERT_TRUE(client->Next(data, L2CAP_EVT_CONNECT_PENDING));
    }
    WORD ctl = 0, dat = 0;
};

TEST_F(HcrpDataBeforeControlUp, IsAcceptedOnceTheControlChannelIsUp) {
    ASSERT_NO_FATAL_FAILURE(OpenControlAndDialData());
    client->AcceptConfig(ctl);
    ASSERT_EQ(client->Answer(data), L2CAP_CONN_OK);
    ASSERT_TRUE(client->Next(data, L2CAP_EVT_CONFIG_IND));
    client->AcceptConfig(dat);
    ASSERT_TRUE(client->SendConfig(data, dat));
    EXPECT_TRUE(Connected());
    const Bytes job = {'r', 'a', 'w', '\n'};
    ASSERT_TRUE(client->Send(dat, job));
    EXPECT_EQ(client->Ask(control, ctl, {0, 5, 0, 1, 0, 0}), Bytes({0, 5, 0, 1, 0, 3, 0, 1, 0x18}));
    client->Disconnect(dat);
    EXPECT_EQ(JobBytes(job.size()), job);
}

TEST_F(HcrpDataBeforeControlUp, IsRefusedWhenTheControlChannelGoesDownFirst) {
    ASSERT_NO_FATAL_FAILURE(OpenControlAndDialData());
    client->Disconnect(ctl);
    ASSERT_TRUE(client->Next(control, L2CAP_EVT_DISCONNECT_CFM));
    EXPECT_EQ(client->Answer(data), L2CAP_CONN_NO_RESOURCES);
    // The server is ready for the next client.
    WORD again = 0;
    EXPECT_EQ(client->Open(control, &again), L2CAP_CONN_OK);
    EXPECT_EQ(client->Open(data, &again), L2CAP_CONN_OK);
}

// A configuration reset applies new security to the running server; a new printer replaces the
// server and its record.
TEST_F(HcrpServiceTest, ANewPrinterReplacesTheServerAndNewSecurityKeepsIt) {
    ASSERT_NO_FATAL_FAILURE(Start());
    CHcrpServer* first = nullptr;
    {
        CBtComIfLock lock;
        first = g_btComIf.m_hcrpServer.object->server();
    }
    CBTPrintServiceCfg print;
    ASSERT_EQ(print.Read(), 0);
    print.m_authentication = 1;
    ASSERT_EQ(print.Write(), 0);
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_btComIf.m_hcrpServer.object->ReadConfig(), 0);
        EXPECT_EQ(g_btComIf.m_hcrpServer.object->server(), first);
    }
    StoreId("MFG:Old;MDL:Dot 24;", "LPT1:");
    ASSERT_EQ(print.Read(), 0);
    CopyTextField(print.m_printerName, sizeof print.m_printerName, "Basement");
    ASSERT_EQ(print.Write(), 0);
    {
        CBtComIfLock lock;
        EXPECT_EQ(g_btComIf.m_hcrpServer.object->ReadConfig(), 0);
    }
    CBtComIfLock lock;
    CBtHcrpService* service = g_btComIf.m_hcrpServer.object.get();
    ASSERT_NE(service->server(), nullptr);
    EXPECT_STREQ(service->printerName(), "Basement");
    EXPECT_NE(service->m_hSdpRecord, 0u);
    // The Rendering bit was given back with the old record and taken again with the new one.
    EXPECT_EQ(ServiceCodBitCount(kCodRendering), 1);
}

// The record carries the id whole or not at all: an id too long for it stops the start.
TEST_F(HcrpServiceTest, AnIdTooLongForTheRecordGivesNoPrinter) {
    Delete1284Data();
    StoreId(std::string(494, 'x'));  // 496 bytes with its length
    EXPECT_EQ(Create(), 0x81000011u);
    CBtComIfLock lock;
    EXPECT_EQ(g_btComIf.m_hcrpServer.object.get(), nullptr);
}

}  // namespace
}  // namespace comif_test
