// The management object and the trace control in this process: one shared object whose events
// reach every advised sink, the configuration re-read and its event, and the trace levels.
#include "automation/host_services.h"
#include "automation/management_api.h"
#include "automation/trace_control.h"
#include "platform/trace.h"
#include "support/recording_sink.h"
#include "support/temp_home.h"
#include "support/trace_receiver.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Sink = com::ComObject<RecordingSink<&DIID__IBTMApiEvents>>;

class ManagementObject : public ::testing::Test {
  protected:
    void SetUp() override {
        factory_ = com::MakeClassFactory<com::SingletonClassFactory, CBTMApi>();
    }
    void TearDown() override {
        factory_->Release();
        SetAutomationHostServices({});
        for (Sink* s : sinks_)
            s->Release();
    }
    IBTMApi* Create() {
        IBTMApi* api = nullptr;
        EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IBTMApi, reinterpret_cast<void**>(&api)),
                  S_OK);
        return api;
    }
    Sink* Advise(IBTMApi* api, DWORD* cookie) {
        Sink* sink = RecordingSink<&DIID__IBTMApiEvents>::AdviseTo(api, cookie);
        sinks_.push_back(sink);
        return sink;
    }

    IClassFactory* factory_ = nullptr;
    std::vector<Sink*> sinks_;
};

TEST_F(ManagementObject, EveryClientGetsTheSameObjectAndItsReferencesLockTheServer) {
    LONG before = com::Module().GetLockCount();
    IBTMApi* a = Create();
    IBTMApi* b = Create();
    EXPECT_EQ(a, b);
    EXPECT_EQ(com::Module().GetLockCount(), before + 2);
    DWORD cookieA = 0, cookieB = 0;
    Sink* sinkA = Advise(a, &cookieA);
    Sink* sinkB = Advise(b, &cookieB);

    CBTMApi::BroadcastDeviceStatus(0, 1);
    ASSERT_EQ(sinkA->events.size(), 1u);
    ASSERT_EQ(sinkB->events.size(), 1u);
    EXPECT_EQ(sinkA->events[0].id, DISPID_DeviceStatus);
    EXPECT_EQ(sinkA->events[0].args, (std::vector<LONG>{0, 1}));

    // A sink that fails is dropped; the other still gets this event and the next.
    sinkA->fail = true;
    CBTMApi::BroadcastDeviceStatus(0, 0);
    CBTMApi::BroadcastConfigurationReset();
    EXPECT_EQ(sinkA->calls, 2);
    ASSERT_EQ(sinkB->events.size(), 3u);
    EXPECT_EQ(sinkB->events[1].args, (std::vector<LONG>{0, 0}));
    EXPECT_EQ(sinkB->events[2].id, DISPID_ConfigurationReset);

    // Each sink object holds a lock of its own, as every server object does.
    LONG withSinks = com::Module().GetLockCount();
    a->Release();
    b->Release();
    EXPECT_EQ(com::Module().GetLockCount(), withSinks - 2);
}

TEST_F(ManagementObject, RadioIsDownWhileTheStackIsStopped) {
    IBTMApi* api = Create();
    LONG up = -1;
    EXPECT_EQ(api->IsDeviceUp(&up), S_OK);
    EXPECT_EQ(up, 0);
    EXPECT_EQ(api->IsDeviceUp(nullptr), E_POINTER);
    api->Release();
}

TEST_F(ManagementObject, StackStartAndStopGoToTheHost) {
    static int starts, stops;
    starts = stops = 0;
    AutomationHostServices services;
    services.initializeStack = [] { ++starts; };
    services.stopStack = [] { ++stops; };
    SetAutomationHostServices(services);
    IBTMApi* api = Create();
    EXPECT_EQ(api->StopStack(), S_OK);
    EXPECT_EQ(api->InitializeStack(), S_OK);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);
    api->Release();
}

TEST_F(ManagementObject, ConfigurationResetIsAnsweredFirstAndAnnouncedFromAnotherThread) {
    static LONG result;
    static int locks;
    static Sink* sink;
    static size_t eventsWhenUnlocked;
    locks = 0;
    AutomationHostServices services;
    services.resetConfiguration = [] {
        if (result == 7)
            throw std::runtime_error("broken");
        return result;
    };
    services.lockManager = [] { ++locks; };
    services.unlockManager = [] { eventsWhenUnlocked = sink->Events().size(); };
    SetAutomationHostServices(services);
    IBTMApi* api = Create();
    DWORD cookie = 0;
    sink = Advise(api, &cookie);

    result = 0;
    eventsWhenUnlocked = 99;
    EXPECT_EQ(api->ResetConfiguration(), S_OK);
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_EQ(sink->events[0].id, DISPID_ConfigurationReset);
    EXPECT_NE(sink->events[0].thread, std::this_thread::get_id());
    // The manager's lock is taken once and left before any client hears of the reset.
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(eventsWhenUnlocked, 0u);

    // A failure BtResult is E_FAIL and announces nothing; so is a worker that throws, and the
    // next call is not blocked by it.
    for (LONG failing : {static_cast<LONG>(0x81000001u), LONG{7}}) {
        result = failing;
        EXPECT_EQ(api->ResetConfiguration(), E_FAIL);
    }
    // A positive result other than 0 is returned as it is, without the event.
    result = 1;
    EXPECT_EQ(api->ResetConfiguration(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sink->events.size(), 1u);
    api->Release();
}

TEST_F(ManagementObject, ExceptionInAMethodIsTracedWithItsName) {
    TempHome home;
    TraceReceiver receiver;
    TraceReceiver::SendToLoopback();
    BtTraceResetForTests();
    BtTraceInit(nullptr, nullptr);
    AutomationHostServices services;
    services.resetConfiguration = []() -> LONG { throw std::runtime_error("broken"); };
    SetAutomationHostServices(services);
    IBTMApi* api = Create();
    EXPECT_EQ(api->ResetConfiguration(), E_FAIL);
    std::vector<BYTE> line = receiver.Receive();
    ASSERT_GT(line.size(), 8u);
    std::string text(line.begin() + 8, line.end());
    EXPECT_NE(text.find("CBTMApi::ResetConfiguration() caused an exception"), std::string::npos)
        << text;
    api->Release();
    BtTraceResetForTests();
}

TEST(TraceControl, LevelsGoToTheirLayers) {
    IClassFactory* factory = com::MakeClassFactory<com::ClassFactory, CBTTraceControl>();
    IBTTraceControl* control = nullptr;
    ASSERT_EQ(
        factory->CreateInstance(nullptr, IID_IBTTraceControl, reinterpret_cast<void**>(&control)),
        S_OK);
    // The driver is not there: its layers keep their levels, and the call still succeeds.
    EXPECT_EQ(control->SetTraceLevels(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10), S_OK);
    EXPECT_EQ(g_appTraceLevel, 1);
    EXPECT_EQ(g_btmTraceLevel, 2);
    EXPECT_EQ(g_spareTraceLevel, 8);
    EXPECT_EQ(g_goepTraceLevel, 9);
    EXPECT_EQ(g_syncAppTraceLevel, 10);
    EXPECT_EQ(control->SetTraceLevels(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), S_OK);
    EXPECT_EQ(g_appTraceLevel, 0);
    EXPECT_EQ(g_btmTraceLevel, 0);
    EXPECT_EQ(g_goepTraceLevel, 0);
    EXPECT_EQ(g_syncAppTraceLevel, 0);
    control->Release();
    factory->Release();
}

}  // namespace
