// The audio gateway and headset automation classes over the real services: a client's object
// starts the gateway, hears a headset's link come and go as StateChange events, refuses a link
// kind the gateway does not make, and removes the service; the headset class starts the headset
// unit and the hands-free unit together.
#include "audio_fixture.h"

#include "automation/byte_arrays.h"
#include "automation/hag_api.h"
#include "automation/hsp_api.h"
#include "support/recording_sink.h"

namespace audio_test {
namespace {

template <typename Api, const IID* Events>
struct Client {
    Client() {
        EXPECT_EQ(com::ComObject<Api>::Create(&object), S_OK);
        sink = RecordingSink<Events>::AdviseTo(static_cast<IConnectionPointContainer*>(object),
                                               &cookie);
        BdAddrToSafeArray(kB, &peer);
    }
    ~Client() {
        object->Release();
        sink->Release();
        VariantClear(&peer);
    }
    // The (value, result) of every StateChange so far.
    std::vector<LinkReport> StateChanges() {
        std::vector<LinkReport> out;
        for (const auto& e : sink->Events())
            if (e.id == 1 && e.args.size() == 5)
                out.push_back({static_cast<DWORD>(e.args[3]), static_cast<DWORD>(e.args[4])});
        return out;
    }
    com::ComObject<Api>* object = nullptr;
    com::ComObject<RecordingSink<Events>>* sink = nullptr;
    DWORD cookie = 0;
    VARIANT peer{};
};

using AudioAutomationTest = AudioTest;

TEST_F(AudioAutomationTest, GatewayClassDrivesTheRealGateway) {
    AddServiceRecord(0x1112, "Audio Gateway", 0);
    Up();
    Client<CBTHAGApi, &DIID__IBTHAGApiEvents> client;
    ASSERT_EQ(client.object->HAGCreateServerConnection(), S_OK);
    // Only headset and audio sink links are made; nothing is started for another kind.
    EXPECT_EQ(client.object->HAGConnectHeadsetUuid(client.peer, nullptr, 0x111E),
              static_cast<HRESULT>(BT_ERR_SERVICE_NOT_OFFERED));
    EXPECT_FALSE(Locked([] { return g_pendingRequest.busy; }));
    const BYTE channel = Locked([] {
        return g_btComIf.m_audioGateway.object.get() ? g_btComIf.m_audioGateway.object->m_Scn : 0;
    });
    ASSERT_NE(channel, 0);
    port->Open(false, channel, kA);
    ASSERT_TRUE(Air([&] { return client.StateChanges().size() == 1; }));
    EXPECT_EQ(client.StateChanges()[0], (LinkReport{0x1108, 0}));

    WhileAdvancing([&] { EXPECT_EQ(client.object->HAGDisconnectHeadset(client.peer, 0), S_OK); });
    ASSERT_TRUE(Air([&] { return client.StateChanges().size() == 2; }));
    EXPECT_EQ(client.StateChanges()[1], (LinkReport{0x1108, 1}));
    WhileAdvancing([&] { EXPECT_EQ(client.object->HAGRemoveServerConnection(0), S_OK); });
    EXPECT_EQ(Locked([] { return g_btComIf.m_audioGateway.object.get(); }), nullptr);
}

TEST_F(AudioAutomationTest, HeadsetClassStartsTheHeadsetAndHandsFreeUnits) {
    AddServiceRecord(0x1108, "Headset", 0);
    Up();
    Client<CBTHSPApi, &DIID__IBTHSPApiEvents> client;
    ASSERT_EQ(client.object->HSPCreateServerConnection(), S_OK);
    {
        CBtComIfLock lock;
        ASSERT_NE(g_btComIf.m_headset.object.get(), nullptr);
        ASSERT_NE(g_btComIf.m_handsFree.object.get(), nullptr);
        EXPECT_EQ(g_btComIf.m_headset.object->m_bStarted, 1u);
        EXPECT_EQ(g_btComIf.m_handsFree.object->m_bStarted, 1u);
    }
    // A gateway's link to the headset unit reaches the client.
    const BYTE channel = Locked([] { return g_btComIf.m_headset.object->m_Scn; });
    port->Open(false, channel, kA);
    ASSERT_TRUE(Air([&] { return client.StateChanges().size() == 1; }));
    EXPECT_EQ(client.StateChanges()[0], (LinkReport{0x1112, 0}));
    EXPECT_EQ(client.object->HSPDisconnectGateway(client.peer, 0), S_OK);
    ASSERT_TRUE(Air([&] { return client.StateChanges().size() == 2; }));
    EXPECT_EQ(client.StateChanges()[1], (LinkReport{0x1112, 1}));
    EXPECT_EQ(client.object->HSPRemoveServerConnection(0), S_OK);
    CBtComIfLock lock;
    EXPECT_EQ(g_btComIf.m_headset.object.get(), nullptr);
    EXPECT_EQ(g_btComIf.m_handsFree.object.get(), nullptr);
}

}  // namespace
}  // namespace audio_test
