// Inquiry on the in-process radio among several controllers: what each filter kind lets through
// to the client's callbacks, the report-all mode, the end of an inquiry; the local settings
// reaching the radio; the held-back report of a connected device.
#include "support/service_harness.h"
#include "config/connect_cfg.h"
#include "config/filter_cfg.h"
#include "config/general_cfg.h"
#include "config/inquiry_cfg.h"
#include "connmgr/accessibility.h"
#include "connmgr/inquiry_app.h"
#include "common/rem_dev_hooks.h"
#include "common/rem_dev_info.h"
#include "stack/btm/btm_requests.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace comif_test {
namespace {

const BYTE kC[6] = {0x00, 0x00, 0x00, 0x0c, 0x0c, 0x0c};
const BYTE kD[6] = {0x00, 0x00, 0x00, 0x0d, 0x0d, 0x0d};

std::string Text(const BYTE* a) {
    char t[kDeviceAddressTextSize];
    DeviceAddressToText(a, t);
    return t;
}

// What the client's callbacks heard.
struct Heard {
    std::mutex lock;
    std::vector<std::string> found;  // "address connected"
    std::vector<std::string> unfiltered;
    std::vector<std::string> lost;
    int completes = 0;
    WORD responses = 0;
    std::set<std::string> FoundSet() {
        std::lock_guard g(lock);
        return {found.begin(), found.end()};
    }
    std::set<std::string> LostSet() {
        std::lock_guard g(lock);
        return {lost.begin(), lost.end()};
    }
};

void OnFound(void* ctx, const BYTE* a, const BYTE*, const char*, DWORD connected) {
    auto* h = static_cast<Heard*>(ctx);
    std::lock_guard g(h->lock);
    h->found.push_back(Text(a) + " " + std::to_string(connected));
}
void OnFoundUnfiltered(void* ctx, const BYTE* a, const BYTE*, const char*, DWORD) {
    auto* h = static_cast<Heard*>(ctx);
    std::lock_guard g(h->lock);
    h->unfiltered.push_back(Text(a));
}
void OnLost(void* ctx, const BYTE* a) {
    auto* h = static_cast<Heard*>(ctx);
    std::lock_guard g(h->lock);
    h->lost.push_back(Text(a));
}
void OnComplete(void* ctx, DWORD, WORD responses) {
    auto* h = static_cast<Heard*>(ctx);
    std::lock_guard g(h->lock);
    ++h->completes;
    h->responses = responses;
}

void WriteInquirySettings(DWORD useFilters) {
    CBTInquiryCfg cfg;
    cfg.Read();
    cfg.m_useInquiryFilters = useFilters;
    cfg.m_autoDiscovery = 0;
    ASSERT_EQ(cfg.Write(), 0);
}

class InquiryTest : public ComIfTest {
  protected:
    void SetUp() override {
        ComIfTest::SetUp();
        c = &radio.AddController("00:00:00:0c:0c:0c", "Laptop C", 0x000104);
        d = &radio.AddController("00:00:00:0d:0d:0d", "Headset D", 0x200404);
    }
    // The manager outlives the test: it must not keep calling into this test's `heard`.
    void TearDown() override {
        ComIfTest::TearDown();
        g_btComIf.GAPRegisterCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    void Register() {
        ASSERT_EQ(
            g_btComIf.GAPRegisterCallbacks(&heard, OnFound, OnFoundUnfiltered, OnLost, nullptr),
            BT_SUCCESS);
    }
    // One whole inquiry on the radio's clock.
    void Inquire(DWORD reportAll) {
        const int before = heard.completes;
        ASSERT_LE(g_btComIf.StartInquiry(&heard, reportAll, OnComplete), 1u);
        radio.Advance(11000);
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard g(heard.lock);
            return heard.completes > before;
        }));
    }
    zorian::Controller* c = nullptr;
    zorian::Controller* d = nullptr;
    Heard heard;
};

struct FilterCase {
    const char* what;
    DWORD useFilters;
    void (*addFilter)();
    std::set<std::string> expected;
};

class InquiryFilterTest : public InquiryTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(InquiryFilterTest, FindsExactlyItsDevices) {
    const FilterCase& k = GetParam();
    WriteInquirySettings(k.useFilters);
    k.addFilter();
    Up();
    Register();
    Inquire(0);
    EXPECT_EQ(heard.FoundSet(), k.expected);
    std::lock_guard g(heard.lock);
    EXPECT_EQ(heard.responses, k.expected.size());
    EXPECT_TRUE(heard.unfiltered.empty());
    EXPECT_TRUE(heard.lost.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InquiryFilterTest,
    ::testing::Values(FilterCase{"none",
                                 0,
                                 [] {},
                                 {"00:00:00:0b:0b:0b 0", "00:00:00:0c:0c:0c 0",
                                  "00:00:00:0d:0d:0d 0"}},
                      FilterCase{"major_class",
                                 1,
                                 [] { ASSERT_EQ(CBTInquiryFilterCfg(1, 0).Write(), 0); },
                                 {"00:00:00:0c:0c:0c 0"}},
                      FilterCase{"major_and_minor_class",
                                 1,
                                 [] { ASSERT_EQ(CBTInquiryFilterCfg(2, 0x0C).Write(), 0); },
                                 {"00:00:00:0b:0b:0b 0"}},
                      FilterCase{"device",
                                 1,
                                 [] { ASSERT_EQ(CBTInquiryFilterCfg(kD, "D").Write(), 0); },
                                 {"00:00:00:0d:0d:0d 0"}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.what); });

TEST_F(InquiryTest, ReportAllHearsEveryDeviceAndLosesTheFilteredOnes) {
    WriteInquirySettings(1);
    ASSERT_EQ(CBTInquiryFilterCfg(1, 0).Write(), 0);
    Up();
    Register();
    Inquire(1);
    EXPECT_EQ(heard.FoundSet(), std::set<std::string>{"00:00:00:0c:0c:0c 0"});
    {
        std::lock_guard g(heard.lock);
        EXPECT_EQ(
            std::set<std::string>(heard.unfiltered.begin(), heard.unfiltered.end()),
            (std::set<std::string>{"00:00:00:0b:0b:0b", "00:00:00:0c:0c:0c", "00:00:00:0d:0d:0d"}));
    }
    EXPECT_EQ(heard.LostSet(), (std::set<std::string>{"00:00:00:0b:0b:0b", "00:00:00:0d:0d:0d"}));
    // Stopping ends report-all: the driver gets the filters again, and the next inquiry only
    // finds what passes them.
    g_btComIf.GAPStopInquiry(&heard);
    radio.Locked([&](zorian::Radio&) {
        EXPECT_EQ(a->inquiryFilters.size(), 1u);
        return 0;
    });
}

TEST_F(InquiryTest, ADeviceThatStopsAnsweringIsLost) {
    WriteInquirySettings(0);
    Up();
    Register();
    Inquire(0);
    radio.Locked([&](zorian::Radio&) { return d->discoverMode = 0, 0; });
    {
        std::lock_guard g(heard.lock);
        heard.found.clear();
    }
    Inquire(0);
    EXPECT_EQ(heard.FoundSet(),
              (std::set<std::string>{"00:00:00:0b:0b:0b 0", "00:00:00:0c:0c:0c 0"}));
    EXPECT_EQ(heard.LostSet(), std::set<std::string>{"00:00:00:0d:0d:0d"});
}

TEST_F(InquiryTest, NoInquiryUntilTheManagerHasTheRadioUp) {
    WriteInquirySettings(0);
    Register();
    EXPECT_EQ(g_btComIf.StartInquiry(&heard, 0, OnComplete), BT_ERR_RADIO_NOT_UP);
    // The stack sees the radio on its first tick, the manager starts on the second: an inquiry
    // in between would report no device.
    StackTransportConfig config{};
    config.type = STACK_TRANSPORT_NONE;
    stack.Init(config);
    stack.Tick();
    zorian::testing::Settle(radio, *a, BTM_GetRegistrationIndex());
    ASSERT_TRUE(BTM_IsDeviceUp());
    EXPECT_EQ(g_btComIf.StartInquiry(&heard, 0, OnComplete), BT_ERR_RADIO_NOT_UP);
    stack.Tick();
    ASSERT_TRUE(SawDeviceStatus(1));
    Inquire(0);
    EXPECT_EQ(heard.FoundSet().size(), 3u);
}

// The manager sets the hooks when it starts, while the stack's readers may already ask them.
TEST(RemDevHooksTest, SetWhileReadersAsk) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
        const BYTE cls[3] = {};
        while (!done)
            RemDevPassesInquiryFilter(kB, cls, "Peer B");
    });
    RemDevHooks hooks;
    hooks.passesInquiryFilter = [](const BYTE*, const BYTE*, const char*) { return true; };
    for (int i = 0; i < 200; ++i)
        SetRemDevHooks(i % 2 ? hooks : RemDevHooks{});
    done = true;
    reader.join();
    EXPECT_TRUE(RemDevPassesInquiryFilter(kB, kB, "Peer B"));
    SetRemDevHooks({});  // the next manager start sets its own
}

TEST_F(InquiryTest, LocalSettingsReachTheRadio) {
    CBTGeneralCfg general;
    general.Read();
    CopyTextField(general.m_deviceName, sizeof general.m_deviceName, "Renamed Host");
    general.m_minorClass = 0x0C;
    ASSERT_EQ(general.Write(), 0);
    CBTConnectCfg connect;
    connect.Read();
    connect.m_allowOthersToDiscover = 1;
    connect.m_whoAllowedToConnect = 2;
    ASSERT_EQ(connect.Write(), 0);
    ASSERT_EQ(CBTConnectFilterCfg(kB, "B").Write(), 0);
    Up();
    radio.Locked([&](zorian::Radio&) {
        EXPECT_EQ(a->name, "Renamed Host");
        EXPECT_EQ(a->cls.Value(), 0x00010Cu);
        EXPECT_NE(a->discoverMode, 0);
        EXPECT_EQ(a->connectMode, 1);
        EXPECT_EQ(a->connectionFilters.size(), 1u);
        return 0;
    });
    // Another radio in its place gets the settings again.
    SetAttached(false);
    ASSERT_TRUE(SawDeviceStatus(0));
    radio.Locked([&](zorian::Radio&) { return a->name = "Host A", 0; });
    SetAttached(true);
    EXPECT_TRUE(radio.WaitFor([&](zorian::Radio&) { return a->name == "Renamed Host"; }));
    // Hidden again on the next application.
    connect.m_allowOthersToDiscover = 0;
    connect.m_whoAllowedToConnect = 1;
    ASSERT_EQ(connect.Write(), 0);
    g_btAccessibility.Apply();
    radio.Locked([&](zorian::Radio&) {
        EXPECT_EQ(a->discoverMode, 0);
        EXPECT_TRUE(a->connectionFilters.empty());
        return 0;
    });
}

TEST_F(InquiryTest, AConnectedDeviceIsReportedOnlyAfterTheDelay) {
    WriteInquirySettings(0);
    Up();
    Register();
    Inquire(0);
    {
        std::lock_guard g(heard.lock);
        heard.found.clear();
    }
    const BYTE cls[3] = {0x5A, 0x02, 0x0C};
    CBtComIf::DelyedDeviceDevFoundCB(&heard, kB, cls, "Peer B", 1);
    clock.Advance(1000);
    g_btComIf.DelyedDeviceExpire();
    EXPECT_TRUE(heard.FoundSet().empty());
    clock.Advance(1000);
    g_btComIf.DelyedDeviceExpire();
    EXPECT_EQ(heard.FoundSet().size(), 1u);
    // A link that goes down while held back gives one report, not connected.
    {
        std::lock_guard g(heard.lock);
        heard.found.clear();
    }
    CBtComIf::DelyedDeviceDevFoundCB(&heard, kC, cls, "Laptop C", 1);
    CBtComIf::DelyedDeviceDevFoundCB(&heard, kC, cls, "Laptop C", 0);
    clock.Advance(3000);
    g_btComIf.DelyedDeviceExpire();
    EXPECT_EQ(heard.FoundSet(), std::set<std::string>{"00:00:00:0c:0c:0c 0"});
}

TEST_F(InquiryTest, TheDelayedTableHoldsSixteen) {
    for (BYTE i = 0; i < kDelayedDeviceSlots; ++i) {
        const BYTE addr[6] = {1, 2, 3, 4, 5, i};
        EXPECT_TRUE(g_btComIf.DelyedDeviceAdd(addr));
    }
    const BYTE extra[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(g_btComIf.DelyedDeviceAdd(extra));
    const BYTE again[6] = {1, 2, 3, 4, 5, 3};
    EXPECT_TRUE(g_btComIf.DelyedDeviceAdd(again));
    clock.Advance(2000);
    g_btComIf.DelyedDeviceExpire();
    EXPECT_EQ(g_btComIf.m_delayedCount, 0u);
}

}  // namespace
}  // namespace comif_test
