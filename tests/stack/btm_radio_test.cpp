// The stack access layer on the in-process radio: the stack brought up by its ticks, BTM events
// of a real air (inquiry, pairing, links) delivered to the host's callback slots, and a stop that
// ends every reader.
#include "stack/btm/btm_requests.h"
#include "stack/driver/driver_channel.h"
#include "stack_harness.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the callbacks saw; they run on the BTM reader thread.
struct Seen {
    std::vector<std::pair<std::array<BYTE, 6>, BYTE>> acl;  // peer, up
    std::vector<BtmInqDbRecord> inqDb;
    std::vector<BtmInquiryResult> inqResults;
    std::vector<BtmInquiryComplete> inqComplete;
    std::vector<std::string> pinAsked;  // name of the asking peer
    std::vector<std::array<BYTE, 16>> keys;
    std::vector<DWORD> authResults;
    std::string pin;  // what the PIN callback answers; empty refuses
};
Seen g_seen;
std::mutex g_lock;

std::array<BYTE, 6> AddrOf(const BYTE* addr) {
    std::array<BYTE, 6> a;
    std::memcpy(a.data(), addr, 6);
    return a;
}

void OnAcl(const BYTE* addr, const BYTE*, const char*, const BYTE*, BYTE up) {
    std::lock_guard g(g_lock);
    g_seen.acl.emplace_back(AddrOf(addr), up);
}
void OnInqDb(const BtmInqDbRecord* record, BYTE) {
    std::lock_guard g(g_lock);
    g_seen.inqDb.push_back(*record);
}
void OnInqResult(const BtmInquiryResult* result) {
    std::lock_guard g(g_lock);
    g_seen.inqResults.push_back(*result);
}
void OnInqComplete(const BtmInquiryComplete* result) {
    std::lock_guard g(g_lock);
    g_seen.inqComplete.push_back(*result);
}
BYTE OnPin(const BYTE* addr, const BYTE*, const char* name) {
    std::string pin;
    {
        std::lock_guard g(g_lock);
        g_seen.pinAsked.emplace_back(name);
        pin = g_seen.pin;
    }
    TrustedServiceMask none{};
    BTM_PINCodeReply(addr, pin.empty() ? BTM_REPLY_REFUSE : 0, static_cast<BYTE>(pin.size()),
                     reinterpret_cast<const BYTE*>(pin.data()), &none);
    return 0;
}
BYTE OnLinkKey(const BYTE*, const BYTE*, const char*, const BYTE* key, BYTE) {
    std::lock_guard g(g_lock);
    std::array<BYTE, 16> k;
    std::memcpy(k.data(), key, 16);
    g_seen.keys.push_back(k);
    return 0;
}
BYTE OnAuthComplete(const BYTE*, const BYTE*, const char*, DWORD result) {
    std::lock_guard g(g_lock);
    g_seen.authResults.push_back(result);
    return 0;
}

void RegisterAll(bool pinHandler) {
    BTM_RegisterAclChangeCallback(OnAcl);
    BTM_RegisterInqDbCallback(OnInqDb);
    BTM_SecRegisterAuthenticationCallbacks(pinHandler ? OnPin : nullptr, OnAuthComplete);
    BTM_SecRegisterLinkKeyNotificationCallback(OnLinkKey);
}

void ClearSlots() {
    BTM_RegisterAclChangeCallback(nullptr);
    BTM_RegisterInqDbCallback(nullptr);
    BTM_SecRegisterAuthenticationCallbacks(nullptr, nullptr);
    BTM_SecRegisterLinkKeyNotificationCallback(nullptr);
}

class BtmOnRadioTest : public StackOnRadioTest {
  protected:
    void SetUp() override {
        StackOnRadioTest::SetUp();
        std::lock_guard g(g_lock);
        g_seen = {};
    }
    void TearDown() override {
        StackOnRadioTest::TearDown();
        ClearSlots();
    }

    // Moves the air on in steps until pred holds, each step delivered to the host's callbacks
    // before the next.
    bool AirUntil(const std::function<bool()>& pred, uint64_t limitMs = 60000) {
        for (uint64_t t = 0; t <= limitMs; t += 20) {
            WaitIdle();
            {
                std::lock_guard g(g_lock);
                if (pred())
                    return true;
            }
            radio.Advance(20);
        }
        return false;
    }
    std::optional<zorian::LinkKey> KeyOfBFor(const char* peer) {
        return radio.Locked([&](zorian::Radio&) -> std::optional<zorian::LinkKey> {
            auto it = b->devices.find(*zorian::BdAddr::Parse(peer));
            return it == b->devices.end() ? std::nullopt : it->second.key;
        });
    }
};

TEST_F(BtmOnRadioTest, TicksBringTheStackUpAndStopEndsEveryReader) {
    stack.Init();
    EXPECT_FALSE(BTM_ReaderRunning());
    stack.Tick();
    DWORD index = BTM_GetRegistrationIndex();
    ASSERT_NE(index, BTM_INVALID_INDEX);
    EXPECT_TRUE(BTM_ReaderRunning());
    ASSERT_TRUE(radio.WaitFor([&](zorian::Radio&) {
        return a->registrations[index] && a->registrations[index]->read.has_value() &&
               a->traceRead.has_value();
    }));
    EXPECT_TRUE(app_trace_if_reader_running());
    BYTE local[6] = {};
    EXPECT_TRUE(BTM_GetLocalDeviceAddr(local));
    EXPECT_EQ(zorian::BdAddr::From(local), *zorian::BdAddr::Parse(kAddrA));

    stack.Stop();
    EXPECT_FALSE(BTM_ReaderRunning());
    EXPECT_FALSE(app_trace_if_reader_running());
    EXPECT_EQ(BTM_GetRegistrationIndex(), BTM_INVALID_INDEX);
    EXPECT_TRUE(radio.Locked([&](zorian::Radio&) {
        return !a->registrations[index] && !a->traceRead && !a->stackStarted;
    }));

    // A second start comes up the same way.
    Up();
    EXPECT_TRUE(BTM_ReaderRunning());
}

TEST_F(BtmOnRadioTest, InquiryFindsThePeerWithItsNameAndClass) {
    Up();
    RegisterAll(true);
    BtmInquiryParams params{};
    params.duration = 2;
    EXPECT_EQ(BTM_StartInquiry(&params, OnInqResult, OnInqComplete), BTM_CMD_STARTED);
    ASSERT_TRUE(AirUntil([] { return !g_seen.inqComplete.empty(); }));
    std::lock_guard g(g_lock);
    EXPECT_EQ(g_seen.inqComplete[0].responses, 1);
    ASSERT_FALSE(g_seen.inqResults.empty());
    EXPECT_EQ(0, std::memcmp(g_seen.inqResults[0].addr, kB, 6));
    bool named = false;
    for (const auto& r : g_seen.inqDb) {
        if (std::memcmp(r.addr, kB, 6) != 0)
            continue;
        EXPECT_EQ(r.devClass[0], 0x5A);
        EXPECT_EQ(r.devClass[1], 0x02);
        EXPECT_EQ(r.devClass[2], 0x0C);
        named =
            named || std::string(reinterpret_cast<const char*>(r.name), r.nameLength) == "Peer B";
    }
    EXPECT_TRUE(named);
}

TEST_F(BtmOnRadioTest, BondingDeliversPinRequestKeyCompletionAndLinkEvents) {
    radio.SetFixedPin(*b, "4711");
    Up();
    RegisterAll(true);
    {
        std::lock_guard g(g_lock);
        g_seen.pin = "4711";
    }
    TrustedServiceMask none{};
    EXPECT_EQ(BTM_SecBond(kB, 0, nullptr, &none), BTM_CMD_STARTED);
    ASSERT_TRUE(AirUntil([] { return !g_seen.authResults.empty() && !g_seen.acl.empty(); }));
    {
        std::lock_guard g(g_lock);
        EXPECT_EQ(g_seen.pinAsked, std::vector<std::string>{"Peer B"});
        EXPECT_EQ(g_seen.authResults, std::vector<DWORD>{0});
        ASSERT_EQ(g_seen.keys.size(), 1u);
        auto keyOfB = KeyOfBFor(kAddrA);
        ASSERT_TRUE(keyOfB);
        EXPECT_TRUE(std::equal(keyOfB->begin(), keyOfB->end(), g_seen.keys[0].begin()));
        EXPECT_EQ(g_seen.acl[0].second, 1);
        EXPECT_EQ(0, std::memcmp(g_seen.acl[0].first.data(), kB, 6));
    }
    EXPECT_EQ(BTM_IsAclConnectionUp(kB), 1);

    // The link dropped by the air reaches the slot as ACL down.
    radio.Locked([&](zorian::Radio& core) {
        core.DropLink(*core.FindLink(*a, *b), zorian::hci::kRemoteEnded);
    });
    ASSERT_TRUE(AirUntil([] { return g_seen.acl.size() == 2; }));
    std::lock_guard g(g_lock);
    EXPECT_EQ(g_seen.acl[1].second, 0);
}

TEST_F(BtmOnRadioTest, RefusedOrUnequalPinsFailTheBondWithoutAKey) {
    struct Case {
        const char* name;
        bool handler;  // without one the reader refuses the request itself
        const char* pin;
        DWORD status;
    };
    for (Case c : {Case{"no handler", false, "", zorian::hci::kPinMissing},
                   Case{"unequal PIN", true, "1111", zorian::hci::kAuthFailure}}) {
        SCOPED_TRACE(c.name);
        radio.SetFixedPin(*b, "2222");
        Up();
        RegisterAll(c.handler);
        {
            std::lock_guard g(g_lock);
            g_seen = {};
            g_seen.pin = c.pin;
        }
        TrustedServiceMask none{};
        EXPECT_EQ(BTM_SecBond(kB, 0, nullptr, &none), BTM_CMD_STARTED);
        ASSERT_TRUE(AirUntil([] { return !g_seen.authResults.empty(); }));
        {
            std::lock_guard g(g_lock);
            EXPECT_EQ(g_seen.authResults, std::vector<DWORD>{c.status});
            EXPECT_TRUE(g_seen.keys.empty());
            EXPECT_EQ(g_seen.pinAsked.size(), c.handler ? 1u : 0u);
        }
        EXPECT_FALSE(KeyOfBFor(kAddrA));
        stack.Stop();
        ClearSlots();
    }
}

}  // namespace
