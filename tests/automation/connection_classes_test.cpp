// The connection and audio classes in this process: every live object of a class receives each
// state change of that class in the class's own event shape, whichever object asked, also after
// another object went; the methods refuse short arrays, route LAN access and the PAN roles, and
// report the workers' results as the classes define them.
#include "automation/dun_api.h"
#include "automation/fax_api.h"
#include "automation/gnw_api.h"
#include "automation/hag_api.h"
#include "automation/hcrp_api.h"
#include "automation/hid_api.h"
#include "automation/hsp_api.h"
#include "automation/lap_api.h"
#include "automation/spp_api.h"
#include "support/service_harness.h"
#include "event_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace automation_test {
namespace {

const BYTE kPeer[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const BYTE kClass[3] = {0x5A, 0x02, 0x0C};
const BYTE kUuid[16] = {0x01, 0x11, 0, 0, 0, 0, 0, 0x10, 0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
constexpr VARTYPE A = VT_ARRAY | VT_UI1;

template <class T>
IUnknown* Make() {
    com::ComObject<T>* object = nullptr;
    EXPECT_EQ(com::ComObject<T>::Create(&object), S_OK);
    return static_cast<IConnectionPointContainer*>(object);
}

struct ClassCase {
    const char* name;
    IUnknown* (*make)();
    const IID& events;
    std::function<void()> fire;  // one state change, with the name "Peer"
    std::vector<VARTYPE> types;
    std::vector<LONG> values;  // of the non-array arguments, in order
};

void PrintTo(const ClassCase& c, std::ostream* os) {
    *os << c.name;
}

class ClassEvents : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ClassEvents, ReachEveryLiveObjectOfTheClassInItsShape) {
    const ClassCase& c = GetParam();
    IUnknown* first = c.make();
    IUnknown* second = c.make();
    Recorder* heardByFirst = NewRecorder();
    Recorder* heardBySecond = NewRecorder();
    ASSERT_NE(AdviseOn(first, c.events, heardByFirst), 0u);
    ASSERT_NE(AdviseOn(second, c.events, heardBySecond), 0u);

    c.fire();
    ASSERT_EQ(heardByFirst->Events().size(), 1u);
    ASSERT_EQ(heardBySecond->Events().size(), 1u);
    RecordedEvent e = heardBySecond->Events()[0];
    EXPECT_EQ(e.id, 1);
    EXPECT_EQ(e.types, c.types);
    std::vector<LONG> values;
    for (size_t i = 0; i < e.types.size(); ++i)
        if (e.types[i] != A)
            values.push_back(e.values[i]);
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(e.arrays[0], std::vector<BYTE>(kPeer, kPeer + 6));
    if (e.types.size() > 2 && e.types[2] == A) {
        // The name field is always 248 bytes, read no further than the name's end.
        ASSERT_EQ(e.arrays[2].size(), 248u);
        EXPECT_EQ(std::memcmp(e.arrays[2].data(), "Peer\0\0", 6), 0);
    }

    // The first object goes: the second still hears the class's changes.
    first->Release();
    c.fire();
    EXPECT_EQ(heardByFirst->Events().size(), 1u);
    EXPECT_EQ(heardBySecond->Events().size(), 2u);
    second->Release();
    c.fire();  // no live object: nothing is raised, nothing leaks
    EXPECT_EQ(heardBySecond->Events().size(), 2u);
    heardByFirst->Release();
    heardBySecond->Release();
}

INSTANTIATE_TEST_SUITE_P(
    All, ClassEvents,
    ::testing::Values(
        ClassCase{"DUN",
                  &Make<CBTDUNApi>,
                  DIID__IBTDUNApiEvents,
                  [] { CBTDUNApi::StateChangeCB(nullptr, kPeer, kClass, "Peer", kUuid, 7, 3); },
                  {A, A, A, A, VT_I2, VT_I4},
                  {7, 3}},
        ClassCase{"Fax",
                  &Make<CBTFaxApi>,
                  DIID__IBTFaxApiEvents,
                  [] { CBTFaxApi::StateChangeCB(nullptr, kPeer, kClass, "Peer", kUuid, 9, 2); },
                  {A, A, A, A, VT_I2, VT_I4},
                  {9, 2}},
        ClassCase{"SPP",
                  &Make<CBTSPPApi>,
                  DIID__IBTSPPApiEvents,
                  [] { CBTSPPApi::StateChangeCB(nullptr, kPeer, kClass, "Peer", kUuid, 200, 1); },
                  {A, A, A, A, VT_I2, VT_I4},
                  {200, 1}},
        ClassCase{
            "LAP",
            &Make<CBTLAPApi>,
            DIID__IBTLAPApiEvents,
            [] { LapStateChangeCallback(nullptr, kPeer, kClass, "Peer", kUuid, 4, 0x81000013); },
            {A, A, A, A, VT_I2, VT_I4},
            {4, static_cast<LONG>(0x81000013)}},
        ClassCase{"LAP_PAN",
                  &Make<CBTLAPApi>,
                  DIID__IBTLAPApiEvents,
                  [] { CBTLAPApi::PanStateChangeCB(nullptr, kPeer, kClass, "Peer", kUuid, 2); },
                  {A, A, A, A, VT_I2, VT_I4},
                  {0, 2}},
        ClassCase{
            "GNW",
            &Make<CBTGNWApi>,
            DIID__IBTGNWApiEvents,
            [] { CBTGNWApi::StateChangeCB(nullptr, kPeer, kClass, "Peer", kUuid, 0x810001A1); },
            {A, A, A, A, VT_I2},
            {0x01A1}},
        ClassCase{"HCRP",
                  &Make<CBTHCRPApi>,
                  DIID__IBTHCRPApiEvents,
                  [] { CBTHCRPApi::StateChangeCB(nullptr, kPeer, kClass, "Peer", kUuid, 5); },
                  {A, A, A, A, VT_I4},
                  {5}},
        ClassCase{"Hid",
                  &Make<CBTHidApi>,
                  DIID__IBTHidApiEvents,
                  [] { CBTHidApi::StateChangeCB(nullptr, kPeer, 1, 0); },
                  {A, VT_I4, VT_I4},
                  {1, 0}},
        ClassCase{"HAG",
                  &Make<CBTHAGApi>,
                  DIID__IBTHAGApiEvents,
                  [] { CBTHAGApi::StateChangeCB(nullptr, kPeer, kClass, "Peer", 2, 6); },
                  {A, A, A, VT_I4, VT_I4},
                  {2, 6}},
        ClassCase{"HSP",
                  &Make<CBTHSPApi>,
                  DIID__IBTHSPApiEvents,
                  [] { CBTHSPApi::StateChangeCB(nullptr, kPeer, kClass, "Peer", 8, 0); },
                  {A, A, A, VT_I4, VT_I4},
                  {8, 0}}),
    [](const ::testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

TEST(ClassEvents, ASinkThatFailsIsDroppedAndTheOtherStillHears) {
    IUnknown* object = Make<CBTHidApi>();
    Recorder* failing = NewRecorder();
    Recorder* working = NewRecorder();
    AdviseOn(object, DIID__IBTHidApiEvents, failing);
    AdviseOn(object, DIID__IBTHidApiEvents, working);
    failing->Fail();
    CBTHidApi::StateChangeCB(nullptr, kPeer, 1, 0);
    CBTHidApi::StateChangeCB(nullptr, kPeer, 2, 0);
    EXPECT_EQ(working->Events().size(), 2u);
    object->Release();
    failing->Release();
    working->Release();
}

// The methods against the connection manager on the in-process radio.
class ConnectionMethods : public comif_test::ComIfTest {
  protected:
    template <class T>
    T* New() {
        com::ComObject<T>* object = nullptr;
        EXPECT_EQ(com::ComObject<T>::Create(&object), S_OK);
        objects_.push_back(static_cast<IConnectionPointContainer*>(object));
        return object;
    }
    void TearDown() override {
        for (IUnknown* o : objects_)
            o->Release();
        for (VARIANT& v : variants_)
            VariantClear(&v);
        ComIfTest::TearDown();
    }
    VARIANT Bytes(std::vector<BYTE> bytes) { return variants_.emplace_back(ByteVariant(bytes)); }
    VARIANT Uuid16(WORD value) {
        GUID g = comif_test::ShortGuid(value);
        std::vector<BYTE> bytes(16);
        std::memcpy(bytes.data(), &g, 16);
        return Bytes(bytes);
    }
    std::vector<IUnknown*> objects_;
    std::vector<VARIANT> variants_;
};

TEST_F(ConnectionMethods, ShortArraysAreRefusedBeforeAnyWork) {
    VARIANT shortAddress = Bytes({1, 2, 3, 4, 5});
    VARIANT address = Bytes({1, 2, 3, 4, 5, 6});
    VARIANT shortUuid = Bytes({1, 2, 3});
    EXPECT_EQ(New<CBTDUNApi>()->DUNCreateConnection(shortAddress, Uuid16(0x1103), nullptr, 0),
              E_INVALIDARG);
    EXPECT_EQ(New<CBTSPPApi>()->SPPCreateConnection(address, shortUuid, nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(New<CBTHidApi>()->HidConnect(shortAddress, 0), E_INVALIDARG);
    EXPECT_EQ(New<CBTGNWApi>()->GNWRemoveConnection(shortUuid, 0), E_INVALIDARG);
    EXPECT_EQ(New<CBTHAGApi>()->HAGConnectHeadsetUuid(shortAddress, nullptr, 0x1108), E_INVALIDARG);
    // Confirming does nothing with the address, whatever its length.
    EXPECT_EQ(New<CBTHAGApi>()->HAGConnectConfirm(Bytes({}), 0), S_OK);
    EXPECT_EQ(New<CBTHSPApi>()->HSPConnectConfirm(shortAddress, 0), S_OK);
}

TEST_F(ConnectionMethods, LanAccessAndThePanRolesGoToTheirOwnWorkers) {
    Up();
    VARIANT peer = Bytes(std::vector<BYTE>(comif_test::kB, comif_test::kB + 6));
    // The PAN worker has no server form: a PAN UUID with the server flag comes back as its E_FAIL.
    EXPECT_EQ(New<CBTGNWApi>()->GNWCreateConnection(peer, Uuid16(0x1117), nullptr, 1), E_FAIL);
    EXPECT_EQ(New<CBTLAPApi>()->LAPCreateConnection(peer, Uuid16(0x1115), nullptr, 1), E_FAIL);
    // The LAN access UUID goes to the LAN access worker, which has one.
    EXPECT_NE(New<CBTLAPApi>()->LAPCreateConnection(peer, Uuid16(0x1102), nullptr, 1), E_FAIL);
}

TEST_F(ConnectionMethods, HeadsetServerCreationReportsTheHandsFreeResult) {
    Up();
    if (g_btComIf.HandsFreeCreateServer(nullptr, nullptr) != BT_SUCCESS)
        GTEST_SKIP() << "no audio device in this build";
    // The headset service starts; the hands-free unit already runs, and that is what is reported.
    EXPECT_EQ(New<CBTHSPApi>()->HSPCreateServerConnection(), static_cast<HRESULT>(BT_ERR_BUSY));
    CBtComIfLock lock;
    EXPECT_NE(g_btComIf.m_headset.object.get(), nullptr);
}

}  // namespace
}  // namespace automation_test
