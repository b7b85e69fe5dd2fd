// The HID host on the in-process radio: host A connects peer B, a scripted HID keyboard. The
// description key comes from B's SDP records; a bonded, installed keyboard connects and its
// reports reach the kernel's side; what the record lacks, a missing bond and a full table are
// refused or dropped as the host's rules say.
#include "drivers/radio/hid_device.h"
#include "drivers/radio/profile_links.h"
#include "profiles/hid/hid_app.h"
#include "profiles/hid/hid_description.h"
#include "profiles/hid/hid_installed.h"
#include "common/rem_dev_info.h"
#include "drivers/interface/profile_link_records.h"
#include "support/service_harness.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

using comif_test::kB;

struct StateReport {
    DWORD value;
    DWORD result;
};
std::mutex g_reportsLock;
std::vector<StateReport> g_reports;

void OnHidState(void*, const BYTE*, DWORD value, DWORD result) {
    std::lock_guard g(g_reportsLock);
    g_reports.push_back({value, result});
}

std::vector<StateReport> Reports() {
    std::lock_guard g(g_reportsLock);
    return g_reports;
}

std::optional<DWORD> KeyDword(const char* name) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHidDescriptionKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD value = 0, size = sizeof value, type = 0;
    const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                    &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? std::optional<DWORD>(value) : std::nullopt;
}

std::vector<BYTE> KeyBinary(const char* name) {
    HKEY key;
    std::vector<BYTE> data(4096);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHidDescriptionKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    DWORD size = static_cast<DWORD>(data.size()), type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        size = 0;
    RegCloseKey(key);
    data.resize(size);
    return data;
}

class HidHostTest : public comif_test::ComIfTest {
  protected:
    void SetUp() override {
        ComIfTest::SetUp();
        {
            std::lock_guard g(g_reportsLock);
            g_reports.clear();
        }
        Script({0x40, zorian::BootKeyboardDescriptor(), "Keys", 0x1234, 0x5678});
    }
    void TearDown() override {
        if (stack.started())
            Stop();
        ComIfTest::TearDown();
    }
    // B's records, replaced.
    void Script(const zorian::HidDeviceScript& script) {
        radio.Locked([&](zorian::Radio&) {
            if (b->sdp)
                b->sdp->records.clear();
            zorian::ScriptHidDevice(*b, script);
            return 0;
        });
    }
    // Changes an attribute of B's HID record (the first record).
    void EditHidRecord(const std::function<void(zorian::SdpRecord&)>& edit) {
        radio.Locked([&](zorian::Radio&) {
            edit(b->sdp->records.begin()->second);
            return 0;
        });
    }
    void Bond() {
        radio.Locked([&](zorian::Radio&) {
            const zorian::LinkKey key{9, 9, 9};
            a->devices[b->addr].key = key;
            b->devices[a->addr].key = key;
            return 0;
        });
    }
    // What the installer would have made for B.
    void Install() {
        const std::string path = std::string(kHidDeviceKeysRoot) + "\\00000b0b0b";
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const DWORD usage = 0x40;
        RegSetValueExA(key, "BDAddr", 0, REG_BINARY, kB, 6);
        RegSetValueExA(key, "Usage", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&usage),
                       sizeof usage);
        RegCloseKey(key);
    }
    // Asks for B and runs the air and the clock until `done` (bounded).
    bool ConnectUntil(const std::function<bool()>& done) {
        EXPECT_EQ(g_btComIf.HidConnect(nullptr, &OnHidState, kB, 0), BT_SUCCESS);
        for (int step = 0; step < 4000 && !done(); ++step) {
            radio.Advance(20);
            if (clock.AwaitTimedWaiters(1, std::chrono::milliseconds(1)))
                clock.Advance(100);
        }
        return done();
    }
    static bool Tracked() { return CBtHidApp::GetConnectionState(kB) == 2; }
    std::vector<zorian::Bytes> NodeReports() {
        return radio.Locked([](zorian::Radio& r) {
            const auto& nodes = zorian::HidHostsOf(r).Nodes();
            return nodes.empty() ? std::vector<zorian::Bytes>{} : nodes.back()->reports;
        });
    }
};

TEST_F(HidHostTest, BondedInstalledKeyboardConnectsPublishesItsDescriptionAndIsRemoved) {
    Up();
    Bond();
    Install();
    ASSERT_TRUE(ConnectUntil([] {
        auto r = Reports();
        return !r.empty();
    }));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].value, 1u);  // up
    EXPECT_TRUE(Tracked());

    std::vector<BYTE> addr = KeyBinary("BDAddr");
    EXPECT_EQ(addr, std::vector<BYTE>(kB, kB + 6));
    EXPECT_EQ(KeyBinary("ReportDescriptor"), zorian::BootKeyboardDescriptor());
    EXPECT_EQ(KeyDword("Usage"), 0x40u);
    EXPECT_EQ(KeyDword("BtAttributes"), kHidVirtualCable | kHidReconnectInitiate);
    EXPECT_EQ(KeyDword("VendorId"), 0x1234u);
    EXPECT_EQ(KeyDword("ProductId"), 0x5678u);
    EXPECT_EQ(KeyDword("ParserVersion"), 0x0111u);

    const zorian::Bytes keyA{0, 0, 0x04, 0, 0, 0, 0, 0};
    ASSERT_TRUE(radio.Locked([&](zorian::Radio& r) {
        return zorian::HidHostsOf(r).SendReport(*b, a->addr, keyA);
    }));
    EXPECT_EQ(NodeReports(), std::vector<zorian::Bytes>{keyA});

    EXPECT_EQ(g_btComIf.HidDisconnect(nullptr, kB, 0), BT_SUCCESS);
    EXPECT_FALSE(Tracked());
    EXPECT_FALSE(radio.Locked([&](zorian::Radio& r) {
        return zorian::HidHostsOf(r).SendReport(*b, a->addr, keyA);
    }));
}

// The user removes the keyboard right after its link came up, while the start still waits to
// look at the link again: the requester heard it up and hears nothing more (a late failure of
// that start would be taken for the outcome of the next connect).
TEST_F(HidHostTest, KeyboardRemovedRightAfterItCameUpHearsNothingMore) {
    Up();
    Bond();
    Install();
    auto linkAsked = [&] {
        return radio.Locked([&](zorian::Radio& r) {
            return zorian::ProfileLinksOf(r).Find(zorian::ProfileKind::Hid, *a, b->addr) != nullptr;
        });
    };
    // Time moves until the start has asked for the link, then only the air does: the start stays
    // in its wait while the link comes up.
    EXPECT_EQ(g_btComIf.HidConnect(nullptr, &OnHidState, kB, 0), BT_SUCCESS);
    for (int step = 0; step < 4000 && Reports().empty(); ++step) {
        radio.Advance(20);
        if (clock.AwaitTimedWaiters(1, std::chrono::milliseconds(1)))
            clock.Advance(linkAsked() ? 1 : 100);
    }
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].value, 1u);

    EXPECT_EQ(g_btComIf.HidDisconnect(nullptr, kB, 0), BT_SUCCESS);
    for (int step = 0; step < 100 && clock.AwaitTimedWaiters(1, std::chrono::milliseconds(20));
         ++step)
        clock.Advance(100);
    EXPECT_EQ(Reports().size(), 1u) << "then " << Reports().back().value << ", 0x" << std::hex
                                    << Reports().back().result;
    EXPECT_FALSE(Tracked());
}

// A connect asked for right after the bond finds the device record without a class yet (the
// peer's class is reported later): removed once the class is known, the keyboard is unbonded.
TEST_F(HidHostTest, KeyboardWhoseClassCameAfterItsConnectIsUnbondedWhenRemoved) {
    Up();
    Bond();
    Install();
    {
        CBtComIfLock lock;
        new CBtRemDevInfo(kB, nullptr, 1, 0, 0);
    }
    ASSERT_TRUE(ConnectUntil([] { return !Reports().empty(); }));
    ASSERT_EQ(Reports()[0].value, 1u);
    {
        CBtComIfLock lock;
        const BYTE keyboard[3] = {0x00, 0x25, 0x40};
        std::memcpy(CBtRemDevInfo::Find(kB)->m_class, keyboard, sizeof keyboard);
    }
    EXPECT_EQ(g_btComIf.HidDisconnect(nullptr, kB, 0), BT_SUCCESS);
    EXPECT_FALSE(radio.Locked([&](zorian::Radio&) { return a->devices[b->addr].key.has_value(); }));
}

// The driver refuses the link: the application goes with the link's down notice and the start
// reports that the link never came.
TEST_F(HidHostTest, UnbondedKeyboardIsRefused) {
    Up();
    Install();
    auto failed = [] {
        for (const StateReport& r : Reports())
            if (r.result != 0)
                return true;
        return false;
    };
    ASSERT_TRUE(ConnectUntil(failed));
    // Whether the refusal came while the connect was starting or while it was awaited depends
    // on when the driver's answer arrives: either way the start fails.
    const DWORD result = Reports().back().result;
    EXPECT_TRUE(result == 0x81000006u || result == 0x810001A2u) << std::hex << result;
    EXPECT_FALSE(Tracked());
    EXPECT_TRUE(radio.Locked([](zorian::Radio& r) { return zorian::HidHostsOf(r).Nodes().empty(); }));
}

// What B's HID record lacks decides whether anything is written.
TEST_F(HidHostTest, MalformedRecordsAreRefusedBeforeTheKeyIsWritten) {
    struct Case {
        const char* what;
        std::function<void(zorian::SdpRecord&)> edit;
    };
    const std::vector<Case> cases = {
        {"no subclass", [](zorian::SdpRecord& r) { r.attributes.erase(0x0202); }},
        {"no descriptor list", [](zorian::SdpRecord& r) { r.attributes.erase(0x0206); }},
        {"descriptor not text",
         [](zorian::SdpRecord& r) {
             r.attributes[0x0206].children[0].children[1].type = SDP_DE_UINT;
             r.attributes[0x0206].children[0].children[1].value = {0, 0, 0, 1};
         }},
    };
    Up();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard g(g_reportsLock);
            g_reports.clear();
        }
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kHidDescriptionKey);
        Script({0x40, zorian::BootKeyboardDescriptor(), "Keys", 0x1234, 0x5678});
        EditHidRecord(c.edit);
        ASSERT_TRUE(ConnectUntil([] { return !Reports().empty(); }));
        EXPECT_EQ(Reports()[0].result, 0x81000184u);
        EXPECT_FALSE(KeyDword("Usage").has_value());
        EXPECT_FALSE(Tracked());
    }
}

TEST_F(HidHostTest, DeviceWithoutPnpRecordGetsTheDefaultIdentity) {
    Script({0x40, zorian::BootKeyboardDescriptor(), "Keys", std::nullopt, std::nullopt});
    Up();
    // Neither installed nor bonded: the key is written, then the wait for the link runs out.
    ASSERT_TRUE(ConnectUntil([] { return !Reports().empty(); }));
    EXPECT_EQ(Reports()[0].result, 0x810001A2u);
    EXPECT_EQ(KeyDword("VendorId"), 0xFFFEu);
    EXPECT_EQ(KeyDword("ProductId"), 0xFFFEu);
    EXPECT_EQ(KeyDword("VersionNumber"), 1u);
    EXPECT_FALSE(Tracked());
}

// A device that connects by itself: tracked in the first free entry when it is installed, not
// tracked while all seven are taken; its link going down deletes its application.
TEST_F(HidHostTest, DeviceConnectingByItselfNeedsAFreeEntry) {
    Up();
    Install();
    {
        CBtComIfLock lock;
        new CBtRemDevInfo(kB, nullptr, 1, 0, 0);
        for (int slot = 0; slot < kHidSlots; ++slot) {
            const BYTE other[6] = {0, 0, 0, 9, 9, static_cast<BYTE>(slot)};
            g_btComIf.m_hidApps[slot] = std::make_unique<CBtHidApp>(nullptr, nullptr, other, slot);
        }
    }
    CBtHidApp::ConnectionCallback(kB, 0x40, 0x41, HID_STATUS_UP_BY_DEVICE);
    EXPECT_FALSE(Tracked());

    std::unique_ptr<CBtHidApp> freed;
    {
        CBtComIfLock lock;
        std::swap(freed, g_btComIf.m_hidApps[4]);
    }
    freed.reset();
    CBtHidApp::ConnectionCallback(kB, 0x40, 0x41, HID_STATUS_UP_BY_DEVICE);
    ASSERT_TRUE(Tracked());
    {
        CBtComIfLock lock;
        ASSERT_NE(g_btComIf.m_hidApps[4].get(), nullptr);
        EXPECT_EQ(g_btComIf.m_hidApps[4]->m_Cid1, 0x40);
        EXPECT_EQ(g_btComIf.m_hidApps[4]->m_Cid2, 0x41);
    }
    CBtHidApp::ConnectionCallback(kB, 0x40, 0x41, HID_STATUS_CLOSED);
    EXPECT_FALSE(Tracked());
    CBtComIfLock lock;
    for (auto& app : g_btComIf.m_hidApps)
        app.reset();
}

}  // namespace
