// The discovery object in this process: the PIN it bonds with, its sink map (one entry per
// client and value, delivered to that entry's sink only, dropped on a failed delivery or when
// its client goes, safe to change while events are sent), and its methods against the
// connection manager on the in-process radio: inquiry with its events, the bounded queries, the
// state query's address, the answer that never waits for "CodeSemaphore".
#include "automation/code_semaphore.h"
#include "automation/gap_api.h"
#include "automation/gap_sink_map.h"
#include "config/inquiry_cfg.h"
#include "support/service_harness.h"
#include "event_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>

namespace automation_test {
namespace {

const BYTE kPeer[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

struct PinCase {
    const char* what;
    std::vector<BYTE> given;
    LONG flag;
    std::vector<BYTE> sent;  // the bytes of the length handed on
};

class BondPin : public ::testing::TestWithParam<PinCase> {};

TEST_P(BondPin, IsWhatTheManagerGets) {
    const PinCase& c = GetParam();
    BYTE out[16];
    BYTE length = MakeBondPin(c.given.data(), c.given.size(), c.flag, out);
    EXPECT_EQ(std::vector<BYTE>(out, out + length), c.sent);
    for (size_t i = length; i < 16; ++i)
        EXPECT_EQ(out[i], 0) << i;
}

std::vector<BYTE> Text(const char* s) {
    return {s, s + std::strlen(s)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BondPin,
    ::testing::Values(PinCase{"empty_flag_1_is_one_zero_byte", std::vector<BYTE>(16, 0), 1, {0}},
                      PinCase{"empty_flag_0_unbonds", std::vector<BYTE>(16, 0), 0, {}},
                      PinCase{"empty_array_flag_0_unbonds", {}, 0, {}},
                      PinCase{"short_array_ends_the_pin", Text("1234"), 0, Text("1234")},
                      PinCase{"ends_at_the_first_zero", {'1', '2', 0, '4'}, 1, Text("12")},
                      PinCase{"longer_than_16_is_cut", Text("12345678901234567890"), 0,
                              Text("1234567890123456")},
                      // The ANSI code page is UTF-8: a character that fits stays whole.
                      PinCase{"utf8_within_16_bytes", Text("12345678901234\xC3\xA9"), 0,
                              Text("12345678901234\xC3\xA9")}),
    [](const ::testing::TestParamInfo<PinCase>& info) { return std::string(info.param.what); });

class SinkMap : public ::testing::Test {
  protected:
    void TearDown() override {
        for (Recorder* r : recorders_)
            r->Release();
    }
    Recorder* New() { return recorders_.emplace_back(NewRecorder()); }
    static void FireLost(GapSinkMap& map) {
        EventArgs args;
        args.Bytes(kPeer, 6);
        map.Fire(DISPID_DeviceLost, args);
    }
    std::vector<Recorder*> recorders_;
};

TEST_F(SinkMap, OneEntryPerClientAndValueEachDeliveredOnce) {
    GapSinkMap map;
    Recorder* a = New();
    Recorder* a2 = New();
    Recorder* b = New();
    map.Register(":1.1", 7, a);
    map.Register(":1.1", 7, a2);  // the same client and value: the first entry stays
    map.Register(":1.2", 7, b);   // the same value from another client is its own entry
    EXPECT_EQ(map.Count(), 2u);
    FireLost(map);
    EXPECT_EQ(a->Events().size(), 1u);
    EXPECT_EQ(a2->Events().size(), 0u);
    EXPECT_EQ(b->Events().size(), 1u);

    map.Unregister(":1.2", 8);  // not there: nothing happens
    map.Unregister(":1.1", 7);  // only that client's entry goes
    EXPECT_EQ(map.Count(), 1u);
    FireLost(map);
    EXPECT_EQ(a->Events().size(), 1u);
    EXPECT_EQ(b->Events().size(), 2u);
}

TEST_F(SinkMap, AFailedDeliveryAndALeavingClientRemoveEntries) {
    GapSinkMap map;
    Recorder* failing = New();
    Recorder* staying = New();
    Recorder* leaving = New();
    failing->Fail();
    map.Register(":1.1", 1, failing);
    map.Register(":1.2", 1, staying);
    map.Register(":1.3", 1, leaving);
    map.Register(":1.3", 2, leaving);
    FireLost(map);
    EXPECT_EQ(map.Count(), 3u);
    map.RemoveClient(":1.3");
    EXPECT_EQ(map.Count(), 1u);
    FireLost(map);
    EXPECT_EQ(staying->Events().size(), 2u);
    EXPECT_EQ(leaving->Events().size(), 2u);  // both entries, the first time only
}

TEST_F(SinkMap, ChangesWhileEventsAreSentLoseNothingForTheSteadyEntry) {
    GapSinkMap map;
    Recorder* steady = New();
    Recorder* coming = New();
    map.Register(":1.1", 1, steady);
    constexpr int kEvents = 2000;
    std::thread sender([&] {
        for (int i = 0; i < kEvents; ++i)
            FireLost(map);
    });
    for (int i = 0; i < kEvents; ++i) {
        map.Register(":1.2", i % 7, coming);
        map.Unregister(":1.2", (i + 3) % 7);
        if (i % 100 == 0)
            map.RemoveClient(":1.2");
    }
    sender.join();
    EXPECT_EQ(steady->Events().size(), static_cast<size_t>(kEvents));
    map.RemoveClient(":1.2");
    EXPECT_EQ(map.Count(), 1u);
}

// The discovery object with the connection manager on the in-process radio; its events go to a
// recorder entered in the process's sink map as a client of this process.
class DiscoveryObject : public comif_test::ComIfTest {
  protected:
    void SetUp() override {
        ComIfTest::SetUp();
        CBTInquiryCfg cfg;
        cfg.Read();
        cfg.m_useInquiryFilters = 0;
        cfg.m_autoDiscovery = 0;
        ASSERT_EQ(cfg.Write(), 0);
        ASSERT_EQ(com::ComObject<CBTGAPApi>::Create(&gap), S_OK);
        heard = NewRecorder();
        GapSinks().Register(kClient, 1, heard);
    }
    void TearDown() override {
        GapSinks().RemoveClient(kClient);
        heard->Release();
        gap->Release();
        ComIfTest::TearDown();
    }
    std::vector<RecordedEvent> Heard(DISPID id) {
        std::vector<RecordedEvent> out;
        for (auto& e : heard->Events())
            if (e.id == id)
                out.push_back(e);
        return out;
    }
    static constexpr const char* kClient = "in-process";
    com::ComObject<CBTGAPApi>* gap = nullptr;
    Recorder* heard = nullptr;
};

TEST_F(DiscoveryObject, InquiryReportsTheFoundDeviceAndItsEnd) {
    // Radio down: the manager's refusal comes back with its bits unchanged.
    EXPECT_EQ(gap->StartInquiry(0), static_cast<HRESULT>(BT_ERR_RADIO_NOT_UP));
    Up();
    ASSERT_EQ(gap->StartInquiry(0), S_OK);
    radio.Advance(11000);
    ASSERT_TRUE(Eventually([&] { return !Heard(DISPID_InquiryComplete).empty(); }));
    auto found = Heard(DISPID_DeviceFound);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].arrays[0], std::vector<BYTE>(comif_test::kB, comif_test::kB + 6));
    EXPECT_EQ(found[0].types, (std::vector<VARTYPE>{VT_ARRAY | VT_UI1, VT_ARRAY | VT_UI1,
                                                    VT_ARRAY | VT_UI1, VT_I4}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(found[0].arrays[2].data())), "Peer B");
    auto complete = Heard(DISPID_InquiryComplete)[0];
    EXPECT_EQ(complete.types, (std::vector<VARTYPE>{VT_I4, VT_I2}));
    EXPECT_EQ(complete.values[1], 1);  // one response
    EXPECT_EQ(gap->GAPStopInquiry(), S_OK);
}

TEST_F(DiscoveryObject, ReleasingTheObjectSilencesNoOneElse) {
    Up();
    ASSERT_EQ(gap->StartInquiry(0), S_OK);
    // The object that started the inquiry goes; the registered sink still hears its events.
    gap->Release();
    ASSERT_EQ(com::ComObject<CBTGAPApi>::Create(&gap), S_OK);
    radio.Advance(11000);
    EXPECT_TRUE(Eventually([&] { return !Heard(DISPID_InquiryComplete).empty(); }));
    EXPECT_FALSE(Heard(DISPID_DeviceFound).empty());
}

TEST_F(DiscoveryObject, QueriesBoundTheirMaximum) {
    Up();
    LONG count = -1;
    VARIANT records;
    VariantInit(&records);
    EXPECT_EQ(gap->GAPGetInquiredDevices(&count, -1, &records), E_INVALIDARG);
    EXPECT_EQ(gap->GAPGetActiveConnections(&count, INT32_MIN, &records), E_INVALIDARG);
    // A huge maximum is taken as the bound: the local services come as that many records.
    gap->GAPGetLocalServices(&count, INT32_MAX, &records);
    std::vector<BYTE> bytes;
    ASSERT_TRUE(VariantToBytes(records, &bytes));
    EXPECT_EQ(bytes.size(), static_cast<size_t>(kMaxQueryRecords) * sizeof(BtServiceRecord));
    EXPECT_LE(count, kMaxQueryRecords);
    VariantClear(&records);
}

TEST_F(DiscoveryObject, ServiceStateOfAnUnconnectedServiceKeepsTheAddressShape) {
    Up();
    VARIANT address = ByteVariant(std::vector<BYTE>(6, 0xFF));
    VARIANT uuid;
    GUID serial = comif_test::ShortGuid(0x1101);
    BytesToVariant(&serial, 16, &uuid);
    LONG state = -1, extra = -1;
    EXPECT_EQ(gap->GAPGetServiceState(&address, uuid, nullptr, &state, &extra), S_OK);
    EXPECT_EQ(state, 0);
    std::vector<BYTE> bytes;
    ASSERT_TRUE(VariantToBytes(address, &bytes));
    EXPECT_EQ(bytes.size(), 6u);
    VariantClear(&address);
    VariantClear(&uuid);
}

TEST_F(DiscoveryObject, ServiceStateOfAConnectedServiceNamesItsPeer) {
    Up();
    if (g_btComIf.HAGCreateServerConnection(nullptr, nullptr) != BT_SUCCESS)
        GTEST_SKIP() << "no audio device in this build";
    {
        CBtComIfLock lock;
        auto* gateway = g_btComIf.m_audioGateway.object.get();
        ASSERT_NE(gateway, nullptr);
        gateway->m_bConnected = 1;
        std::memcpy(gateway->m_BdAddr, comif_test::kB, 6);
    }
    GUID audioGateway = comif_test::ShortGuid(0x1112);
    VARIANT uuid;
    BytesToVariant(&audioGateway, 16, &uuid);
    struct Case {
        std::vector<BYTE> asked;
        LONG state;
        std::vector<BYTE> answered;
    } cases[] = {
        {std::vector<BYTE>(6, 0xFF), 2, {comif_test::kB, comif_test::kB + 6}},  // any peer
        {{comif_test::kB, comif_test::kB + 6}, 2, {comif_test::kB, comif_test::kB + 6}},
        {{kPeer, kPeer + 6}, 0, {kPeer, kPeer + 6}},  // another peer
    };
    for (const Case& c : cases) {
        VARIANT address = ByteVariant(c.asked);
        LONG state = -1, extra = -1;
        EXPECT_EQ(gap->GAPGetServiceState(&address, uuid, nullptr, &state, &extra), S_OK);
        EXPECT_EQ(state, c.state);
        std::vector<BYTE> bytes;
        VariantToBytes(address, &bytes);
        EXPECT_EQ(bytes, c.answered);
        VariantClear(&address);
    }
    VariantClear(&uuid);
}

TEST_F(DiscoveryObject, NotSupportedAnswersWhileAnotherCallHoldsTheSemaphore) {
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    SetCodeSemaphore(semaphore);
    EnterCodeSemaphore();
    auto answer =
        std::async(std::launch::async, [&] { return gap->GAPNotSupported(1, 2, 3, 4, 5, 6, 7); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), CO_E_NOT_SUPPORTED);
    LeaveCodeSemaphore();
    SetCodeSemaphore(nullptr);
    CloseHandle(semaphore);
}

}  // namespace
}  // namespace automation_test
