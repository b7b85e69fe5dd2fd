// The security callback object against the connection manager: registration and its
// replacement, a PIN request from a peer on the in-process radio answered through the object,
// what the object does with a PIN, the authentication status it reports, and that a destroyed
// object is never asked.
#include "automation/security_callback.h"
#include "automation/security_inner.h"
#include "connmgr/bt_security.h"
#include "support/service_harness.h"
#include "support/security_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using namespace comif_test;
using test_security::TestSecurityHandler;

VARIANT ByteArray(const void* data, size_t count) {
    VARIANT v;
    VariantInit(&v);
    BytesToVariant(data, count, &v);
    return v;
}

// The four device arguments an answer carries back: address, class, name, PIN.
struct Answer {
    explicit Answer(const BYTE* addr, const char* pin = "") {
        BYTE cls[3] = {}, name[248] = {}, typed[16] = {};
        std::memcpy(typed, pin, strnlen(pin, sizeof typed));
        v[0] = ByteArray(addr, 6);
        v[1] = ByteArray(cls, sizeof cls);
        v[2] = ByteArray(name, sizeof name);
        v[3] = ByteArray(typed, sizeof typed);
    }
    ~Answer() {
        for (VARIANT& x : v)
            VariantClear(&x);
    }
    VARIANT v[4];
};

class SecurityObject : public ComIfTest {
  protected:
    // Records every event's DISPID and, for the device events, the address.
    static test_security::Handler Recorder(std::vector<DISPID>* seen, std::mutex* lock) {
        return [seen, lock](DISPID id, const std::vector<VARIANT>&) -> LONG {
            std::lock_guard g(*lock);
            seen->push_back(id);
            return 0;
        };
    }
    void TearDown() override {
        ComIfTest::TearDown();
        g_btSecurity.UnregisterCallbackObject(g_btSecurity.RegisteredObject());
    }
};

TEST_F(SecurityObject, RegistrationIsReplacedAndTheReplacedObjectCanNoLongerActOnIt) {
    std::mutex lock;
    std::vector<DISPID> seenA, seenB;
    TestSecurityHandler a(Recorder(&seenA, &lock)), b(Recorder(&seenB, &lock));

    EXPECT_EQ(a.get()->RegisterSecurity(0), E_FAIL);
    ASSERT_EQ(a.get()->RegisterSecurity(7), S_OK);
    EXPECT_EQ(a.get()->RegisterSecurity(8), E_FAIL);  // once per object
    EXPECT_EQ(g_btSecurity.RegisteredObject(), a.get());

    // The last registration wins; the replaced object loses its own.
    ASSERT_EQ(b.get()->RegisterSecurity(9), S_OK);
    EXPECT_EQ(g_btSecurity.RegisteredObject(), b.get());
    EXPECT_FALSE(a.get()->IsRegistered());
    // Its unregistration no longer reaches the manager, nor does a wrong id of the holder.
    EXPECT_EQ(a.get()->UnregisterSecurity(7), S_OK);
    EXPECT_EQ(b.get()->UnregisterSecurity(7), S_OK);
    EXPECT_EQ(g_btSecurity.RegisteredObject(), b.get());

    // Questions reach only the holder.
    EXPECT_EQ(CBtSecurity::OnPinCodeRequest(kB, nullptr, "Peer B"), 1);
    EXPECT_EQ(seenA, std::vector<DISPID>{});
    EXPECT_EQ(seenB, std::vector<DISPID>{DISPID_BTPINCodeRequest});
    // The replaced object's answer is dropped: the question stays open for the holder.
    Answer fromA(kB, "1234");
    EXPECT_EQ(a.get()->BTPINCodeRequestCallback(fromA.v[0], fromA.v[1], fromA.v[2], fromA.v[3], 0,
                                                0, 0, 1),
              S_OK);
    const BYTE pin[4] = {'1', '2', '3', '4'};
    EXPECT_EQ(g_btSecurity.AnswerPinRequest(b.get(), kB, pin, 4, 0, 0, TRUE), BT_SUCCESS);

    // Its own id ends the registration; the object can register again.
    EXPECT_EQ(b.get()->UnregisterSecurity(9), S_OK);
    EXPECT_EQ(g_btSecurity.RegisteredObject(), nullptr);
    EXPECT_EQ(CBtSecurity::OnPinCodeRequest(kB, nullptr, "Peer B"), 3);
    EXPECT_EQ(b.get()->RegisterSecurity(9), S_OK);
}

TEST_F(SecurityObject, ADestroyedObjectLeavesTheRegistrationAndQuestionsAreRefused) {
    std::mutex lock;
    std::vector<DISPID> seen;
    {
        TestSecurityHandler a(Recorder(&seen, &lock));
        ASSERT_EQ(a.get()->RegisterSecurity(3), S_OK);
    }
    EXPECT_EQ(g_btSecurity.RegisteredObject(), nullptr);
    EXPECT_EQ(CBtSecurity::OnPinCodeRequest(kB, nullptr, "Peer B"), 3);
    EXPECT_EQ(CBtSecurity::OnAuthorizeRequest(kB, nullptr, "Peer B", "Serial", 3, 0), 3);
    // The other questions go nowhere.
    EXPECT_FALSE(g_btSecurity.FireFTPServerEvent(1, kB, nullptr, "Peer B", 7, u"file"));
    EXPECT_TRUE(seen.empty());
}

TEST_F(SecurityObject, APeersPinRequestIsAnsweredWithThePinTheClientTyped) {
    std::mutex lock;
    std::vector<std::pair<DISPID, LONG>> seen;
    std::optional<std::vector<BYTE>> asker;
    TestSecurityHandler handler([&](DISPID id, const std::vector<VARIANT>& args) -> LONG {
        std::lock_guard g(lock);
        if (id == DISPID_BTPINCodeRequest) {
            asker = test_security::BytesOf(args[0]);
            EXPECT_EQ(test_security::TextOf(args[2]), "Peer B");
            EXPECT_EQ(args[3].vt, VT_BSTR);
        }
        seen.push_back({id, id == DISPID_AuthenticationComplete ? args[3].lVal : 0});
        return 0;
    });
    Up();
    ASSERT_EQ(handler.get()->RegisterSecurity(1), S_OK);

    peer->Register();
    BtmSecBondRequest bond{};
    a->addr.To(bond.addr);
    bond.pinLength = 4;
    std::memcpy(bond.pin, "2468", 4);
    ASSERT_EQ(peer->Status(IOCTL_BTM_SEC_BOND, zorian::testing::Rec(bond)), BTM_CMD_STARTED);
    radio.Advance(1);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard g(lock);
        return asker.has_value();
    }));
    ASSERT_EQ(*asker, std::vector<BYTE>(kB, kB + 6));
    Answer typed(kB, "2468");
    EXPECT_EQ(handler.get()->BTPINCodeRequestCallback(typed.v[0], typed.v[1], typed.v[2],
                                                      typed.v[3], 0, 0, 0, 1),
              S_OK);
    radio.Advance(1);
    auto done = peer->Await(BTM_EVT_AUTH_COMPLETE);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->U32(265), 0u);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard g(lock);
        return seen.size() >= 2;
    }));
    std::lock_guard g(lock);
    EXPECT_EQ(seen[1], (std::pair<DISPID, LONG>{DISPID_AuthenticationComplete, 0}));
}

TEST(SecurityPin, TheRadioGetsWhatTheClientTypedAtMostSixteenBytes) {
    struct Case {
        const char* typed;  // up to 16 bytes as sent
        size_t typedBytes;
        SHORT emptyFlag;
        std::vector<BYTE> sent;
    };
    const Case cases[] = {
        {"", 0, 1, {0}},  // an empty PIN with the flag: one byte 0
        {"", 0, 0, {}},   // without it: no PIN at all
        {"1234", 4, 0, {'1', '2', '3', '4'}},
        {"0123456789abcdef", 16, 0,
         std::vector<BYTE>(
             {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'})},
        {"12", 2, 1, {'1', '2'}},  // the flag matters only for an empty PIN
    };
    for (const Case& c : cases) {
        BYTE typed[kPinBytes] = {};
        std::memcpy(typed, c.typed, c.typedBytes);
        BYTE out[kPinBytes];
        const BYTE length = PinReplyBytes(typed, c.emptyFlag, out);
        EXPECT_EQ(std::vector<BYTE>(out, out + length), c.sent) << c.typed;
    }
}

TEST(SecurityStatus, CommonAuthenticationFailuresHaveTheirOwnCodes) {
    const std::pair<DWORD, DWORD> cases[] = {
        {0, 0},           {5, 0x810000F1},  {0x18, 0x810000F2}, {8, 0x810000F3},  {16, 0x810000F3},
        {34, 0x810000F3}, {4, 0x810000F4},  {17, 0x810000F5},   {26, 0x810000F5}, {32, 0x810000F5},
        {41, 0x810000F5}, {23, 0x810000F6}, {0x13, 0x13},
    };
    for (auto [status, reported] : cases)
        EXPECT_EQ(MapAuthenticationStatus(status), reported) << status;
}

}  // namespace
