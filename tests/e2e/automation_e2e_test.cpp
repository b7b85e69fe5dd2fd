// The connection, audio and discovery classes as clients reach them: two morvane hosts on one
// zoriand and a private bus, a test client calling host A over D-Bus. Inquiry events reach the
// client that registered for them (the devices found are checked in process, where the air is
// stepped by hand); every method of every class is answered with its HRESULT.
#include "e2e/morvane_host.h"
#include "support/temp_home.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace zorian::testing {
namespace {

using namespace std::chrono_literals;

// Writes a DWORD into a home's user hive before its host starts.
void SetUserValue(const std::string& home, const char* key, const char* name, DWORD value) {
    HomeInUse inUse(home);
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              0);
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
}

class AutomationE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.ok()) << bus_.error();
        CreateHostsAB(daemon_);
        ASSERT_EQ(daemon_.Ctl({"create", kAddrC, "Laptop C", "00010c"}), 0);
        auto servicesOff = [](const std::string& home) {
            SetUserValue(home, "Software\\Kelvorn\\BtConfig\\General", "ServerStatus", 0);
        };
        hostA_ = std::make_unique<MorvaneHost>(
            daemon_, bus_, "auto-a", kAddrA, [&](const std::string& home) {
                servicesOff(home);
                // A short inquiry (1.28 s) on the radio's real-time clock.
                SetUserValue(home, "Software\\Kelvorn\\BTConfig\\General", "InquiryDuration", 1);
            });
        hostB_ = std::make_unique<MorvaneHost>(daemon_, bus_, "auto-b", kAddrB, servicesOff);
        ASSERT_TRUE(hostA_->IsUp()) << "host A's radio never came up";
        ASSERT_TRUE(hostB_->IsUp()) << "host B's radio never came up";
        client_ = hostA_->client.get();
    }
    void TearDown() override {
        hostA_.reset();
        hostB_.reset();
    }
    // Starts an inquiry at host A. The host answers that the radio is not up until its
    // connection manager has started on it, a moment after the stack saw the radio.
    HRESULT StartInquiry(const std::string& gap) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        HRESULT hr;
        while ((hr = client_->Call(gap, "IBTGAPApi", "StartInquiry", {int32_t{0}}).hr) ==
                   static_cast<HRESULT>(0x81000026) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        return hr;
    }
    std::string Create(const std::string& className) { return hostA_->Create(className); }

    Daemon daemon_{{"--acl-idle-ms", "600000"}};
    testsupport::PrivateBus bus_;
    std::unique_ptr<MorvaneHost> hostA_, hostB_;
    dbus::AutomationClient* client_ = nullptr;  // host A's
};

TEST_F(AutomationE2e, InquiryEventsReachTheRegisteredClient) {
    std::string gap = Create("BTGAPApi");
    ASSERT_EQ(client_->Call(gap, "IBTGAPApi", "RegisterSink", {int32_t{1}}).hr, S_OK);
    ASSERT_EQ(StartInquiry(gap), S_OK);
    // Every device that answered is reported by address and name, each once.
    std::map<dbus::Bytes, std::string> found;
    std::optional<int16_t> responses;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((!responses || found.size() < static_cast<size_t>(*responses)) &&
           std::chrono::steady_clock::now() < deadline) {
        auto s = client_->WaitSignal(1s);
        if (!s)
            continue;
        EXPECT_EQ(s->path, gap);
        if (s->member == "InquiryComplete") {
            ASSERT_EQ(s->args.size(), 2u);
            responses = std::get<int16_t>(s->args[1]);
        } else if (s->member == "DeviceFound") {
            ASSERT_EQ(s->args.size(), 4u);
            const auto& name = std::get<dbus::Bytes>(s->args[2]);
            const auto& address = std::get<dbus::Bytes>(s->args[0]);
            EXPECT_FALSE(found.count(address));
            found[address] = std::string(name.begin(), std::find(name.begin(), name.end(), 0));
        }
    }
    ASSERT_TRUE(responses) << "no InquiryComplete";
    EXPECT_EQ(found.size(), static_cast<size_t>(*responses));
    EXPECT_EQ(found[kC], "Laptop C") << "the discoverable laptop answered";
    EXPECT_EQ(client_->Call(gap, "IBTGAPApi", "GAPStopInquiry", {}).hr, S_OK);
}

struct MethodCall {
    const char* className;
    const char* method;
    std::vector<dbus::WireValue> args;
    std::optional<HRESULT> expected;  // when the answer does not depend on the peer
};

TEST_F(AutomationE2e, EveryMethodOfEveryClassIsAnswered) {
    const dbus::Bytes any(6, 0xFF);
    const dbus::Bytes pin = {'1', '2', '3', '4'};
    const std::vector<MethodCall> calls = {
        {"BTSPPApi", "SPPCreateConnection", {kB, ServiceGuid(0x1101), std::string(), int32_t{0}}, {}},
        {"BTSPPApi", "SPPRemoveConnection", {int32_t{0}, uint8_t{5}}, {}},
        {"BTDUNApi", "DUNCreateConnection", {kB, ServiceGuid(0x1103), std::string(), int32_t{0}}, {}},
        {"BTDUNApi", "DUNRemoveConnection", {int32_t{0}, uint8_t{5}}, {}},
        {"BTFaxApi", "FaxCreateConnection", {kB, ServiceGuid(0x1111), std::string(), int32_t{0}}, {}},
        {"BTFaxApi", "FaxRemoveConnection", {int32_t{0}, uint8_t{5}}, {}},
        {"BTLAPApi",
         "LAPCreateConnection",
         {kB, ServiceGuid(0x1115), std::string(), int32_t{1}},
         E_FAIL},
        {"BTLAPApi", "LAPRemoveConnection", {int32_t{0}, int16_t{0x1116}}, {}},
        {"BTLAPApi", "LAPDisconnect", {kB}, {}},
        {"BTGNWApi",
         "GNWCreateConnection",
         {kB, ServiceGuid(0x1117), std::string(), int32_t{1}},
         E_FAIL},
        {"BTGNWApi", "GNWRemoveConnection", {ServiceGuid(0x1117), int32_t{0}}, {}},
        {"BTHCRPApi", "HCRPCreateConnection", {kB, ServiceGuid(0x1126), std::string()}, {}},
        {"BTHCRPApi", "HCRPRemoveConnection", {}, {}},
        {"BTHidApi", "HidConnect", {kB, int32_t{0}}, {}},
        {"BTHidApi", "HidDisconnect", {kB, int32_t{0}}, {}},
        {"BTHAGApi", "HAGCreateServerConnection", {}, {}},
        {"BTHAGApi", "HAGConnectHeadset", {kB, std::string("Host B")}, {}},
        {"BTHAGApi", "HAGConnectHeadsetUuid", {kB, std::string(), int16_t{0x1108}}, {}},
        {"BTHAGApi", "HAGDisconnectHeadset", {kB, int32_t{0}}, {}},
        {"BTHAGApi", "HAGConnectConfirm", {kB, int32_t{0}}, S_OK},
        {"BTHAGApi", "HAGRemoveServerConnection", {int32_t{0}}, {}},
        {"BTHSPApi", "HSPCreateServerConnection", {}, {}},
        {"BTHSPApi", "HSPConnectGateway", {kB, std::string()}, {}},
        {"BTHSPApi", "HSPDisconnectGateway", {kB, int32_t{0}}, {}},
        {"BTHSPApi", "HSPConnectConfirm", {dbus::Bytes{}, int32_t{0}}, S_OK},
        {"BTHSPApi", "HSPRemoveServerConnection", {int32_t{0}}, {}},
        {"BTGAPApi", "RegisterSink", {int32_t{3}}, S_OK},
        {"BTGAPApi", "StartInquiry", {}, S_OK},  // once the manager has the radio up
        {"BTGAPApi", "GAPStopInquiry", {}, S_OK},
        {"BTGAPApi", "GAPStartDiscovery", {kB, int32_t{0}}, {}},
        {"BTGAPApi", "GAPStartServiceDiscovery", {kB, ServiceGuid(0x1101), int32_t{0}}, {}},
        {"BTGAPApi", "GAPBond", {kB, int32_t{0}, pin, int32_t{-1}, int32_t{-1}}, {}},
        {"BTGAPApi", "GAPGetAvailableServices", {kB, int32_t{10}}, {}},
        {"BTGAPApi", "GAPGetLocalServices", {int32_t{10}}, {}},
        {"BTGAPApi", "GAPGetActiveConnections", {int32_t{10}}, {}},
        {"BTGAPApi", "GAPGetInquiredDevices", {int32_t{10}}, {}},
        {"BTGAPApi", "GAPGetConnectionStats", {kB, ServiceGuid(0x1101), std::string(), int32_t{1}}, {}},
        {"BTGAPApi", "GAPGetServiceState", {any, ServiceGuid(0x1101), std::string()}, S_OK},
        {"BTGAPApi", "GAPGetApplicationState", {kB, ServiceGuid(0x1101), std::string()}, S_OK},
        {"BTGAPApi",
         "GAPNotSupported",
         {int32_t{0}, int32_t{0}, int32_t{0}, int32_t{0}, int32_t{0}, int32_t{0}, int32_t{0}},
         CO_E_NOT_SUPPORTED},
        {"BTGAPApi", "UnregisterSink", {int32_t{3}}, S_OK},
    };
    std::map<std::string, std::string> objects;
    for (const MethodCall& c : calls) {
        std::string& path = objects[c.className];
        if (path.empty())
            path = Create(c.className);
        std::string itf = std::string("I") + c.className;
        if (std::string(c.method) == "StartInquiry") {
            EXPECT_EQ(StartInquiry(path), S_OK);
            continue;
        }
        dbus::CallReply r = client_->Call(path, itf, c.method, c.args);
        // Answered with an HRESULT: a success, or an error of the server's own family.
        ASSERT_TRUE(r.Answered()) << c.method << ": " << r.error;
        if (FAILED(r.hr)) {
            EXPECT_EQ(r.failureName.rfind("com.kelvorn.Morvane.Error.", 0), 0u)
                << c.method << " " << r.failureName;
        }
        if (c.expected) {
            EXPECT_EQ(r.hr, *c.expected) << c.method << " " << r.failureText;
        }
        if (std::string(c.method) == "GAPGetServiceState") {
            ASSERT_EQ(r.outs.size(), 3u);
            EXPECT_EQ(std::get<dbus::Bytes>(r.outs[0]), any) << "nothing connected: unchanged";
            EXPECT_EQ(r.outs[1], dbus::WireValue(int32_t{0}));
        }
        if (std::string(c.method) == "GAPGetLocalServices" && SUCCEEDED(r.hr)) {
            ASSERT_EQ(r.outs.size(), 2u);
            EXPECT_EQ(std::get<dbus::Bytes>(r.outs[1]).size(), 10u * 2435u);
        }
    }
}

}  // namespace
}  // namespace zorian::testing
