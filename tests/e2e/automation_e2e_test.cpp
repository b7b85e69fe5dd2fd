// The connection, audio and discovery classes as clients reach them: two morvane hosts on one
// zoriand and a private bus, a test client calling host A over D-Bus. Inquiry events reach the
// client that registered for them (the devices found are checked in process, where the air is
// stepped by hand); every method of every class is answered with its HRESULT.
#include "drivers/daemon.h"
#include "support/child_process.h"
#include "support/private_bus.h"
#include "win32/dbus/automation_client.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr char kAddrA[] = "00:00:00:0a:0a:0a";
constexpr char kAddrB[] = "00:00:00:0b:0b:0b";
constexpr char kAddrC[] = "00:00:00:0c:0c:0c";
const dbus::Bytes kB = {0x00, 0x00, 0x00, 0x0b, 0x0b, 0x0b};
const dbus::Bytes kC = {0x00, 0x00, 0x00, 0x0c, 0x0c, 0x0c};

dbus::Bytes Uuid16(uint16_t value) {
    return {static_cast<uint8_t>(value),
            static_cast<uint8_t>(value >> 8),
            0,
            0,
            0,
            0,
            0,
            0x10,
            0x80,
            0,
            0,
            0x80,
            0x5F,
            0x9B,
            0x34,
            0xFB};
}

// Writes a DWORD into a home's user hive before its host starts.
void SetUserValue(const std::string& home, const char* key, const char* name, DWORD value) {
    const char* old = std::getenv("MORVANE_HOME");
    std::string saved = old ? old : "";
    setenv("MORVANE_HOME", home.c_str(), 1);
    RegResetCachedState();
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              0);
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
    RegResetCachedState();
    if (old)
        setenv("MORVANE_HOME", saved.c_str(), 1);
    else
        unsetenv("MORVANE_HOME");
}

class AutomationE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(daemon_.Ctl({"create", kAddrA, "Host A", "000104"}), 0);
        ASSERT_EQ(daemon_.Ctl({"create", kAddrB, "Host B", "5a020c"}), 0);
        ASSERT_EQ(daemon_.Ctl({"create", kAddrC, "Laptop C", "00010c"}), 0);
        for (std::string* home : {&homeA_, &homeB_}) {
            char pattern[] = "/tmp/morvane-auto-XXXXXX";
            *home = ::mkdtemp(pattern);
            SetUserValue(*home, "Software\\Kelvorn\\BtConfig\\General", "ServerStatus", 0);
        }
        // A short inquiry (1.28 s) on the radio's real-time clock.
        SetUserValue(homeA_, "Software\\Kelvorn\\BTConfig\\General", "InquiryDuration", 1);
        bus_ = std::make_unique<testsupport::PrivateBus>();
        ASSERT_TRUE(bus_->ok()) << bus_->error();
        Start(hostA_, "auto-a", kAddrA, homeA_);
        Start(hostB_, "auto-b", kAddrB, homeB_);
        // Each host is held by a client from the start: a host whose last client leaves stops
        // its stack.
        client_ = Connect("auto-a");
        clientB_ = Connect("auto-b");
        ASSERT_TRUE(client_ && clientB_);
        ASSERT_TRUE(RadioUp(*client_)) << "host A's radio never came up";
        ASSERT_TRUE(RadioUp(*clientB_)) << "host B's radio never came up";
    }
    void TearDown() override {
        client_.reset();
        clientB_.reset();
        for (auto* host : {&hostA_, &hostB_}) {
            host->Kill(SIGTERM);
            host->Wait(20s);
        }
        bus_.reset();
        std::error_code ec;
        std::filesystem::remove_all(homeA_, ec);
        std::filesystem::remove_all(homeB_, ec);
    }
    void Start(testsupport::ChildProcess& host, const std::string& instance,
               const std::string& controller, const std::string& home) {
        ASSERT_TRUE(
            host.Start({MORVANE_EXE},
                       {"MORVANE_INSTANCE=" + instance, "MORVANE_HOME=" + home,
                        "MORVANE_CONTROLLER=" + controller, "MORVANE_RADIO_DIR=" + daemon_.folder(),
                        "DBUS_SESSION_BUS_ADDRESS=" + bus_->address()}));
    }
    std::unique_ptr<dbus::AutomationClient> Connect(const std::string& instance) {
        std::string error;
        auto client = dbus::AutomationClient::Connect(bus_->address(),
                                                      "com.kelvorn.Morvane." + instance, &error);
        EXPECT_TRUE(client) << error;
        return client;
    }
    // Holds the host's management object and waits until it says the radio is up.
    static bool RadioUp(dbus::AutomationClient& client) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        dbus::CallReply created;
        while (std::chrono::steady_clock::now() < deadline &&
               (created = client.CreateInstance("BTMApi")).hr != S_OK)
            std::this_thread::sleep_for(50ms);
        if (created.outs.empty())
            return false;
        std::string path = std::get<dbus::ObjectPath>(created.outs[0]).value;
        while (std::chrono::steady_clock::now() < deadline) {
            dbus::CallReply r = client.Call(path, "IBTMApi", "IsDeviceUp", {});
            if (r.hr == S_OK && r.outs.size() == 1 && r.outs[0] == dbus::WireValue(int32_t{1}))
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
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
    std::string Create(const std::string& className) {
        dbus::CallReply r = client_->CreateInstance(className);
        EXPECT_EQ(r.hr, S_OK) << className << r.error << r.failureText;
        return r.outs.empty() ? "" : std::get<dbus::ObjectPath>(r.outs[0]).value;
    }

    zorian::testing::Daemon daemon_{{"--acl-idle-ms", "600000"}};
    std::string homeA_, homeB_;
    std::unique_ptr<testsupport::PrivateBus> bus_;
    testsupport::ChildProcess hostA_, hostB_;
    std::unique_ptr<dbus::AutomationClient> client_, clientB_;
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
        {"BTSPPApi", "SPPCreateConnection", {kB, Uuid16(0x1101), std::string(), int32_t{0}}, {}},
        {"BTSPPApi", "SPPRemoveConnection", {int32_t{0}, uint8_t{5}}, {}},
        {"BTDUNApi", "DUNCreateConnection", {kB, Uuid16(0x1103), std::string(), int32_t{0}}, {}},
        {"BTDUNApi", "DUNRemoveConnection", {int32_t{0}, uint8_t{5}}, {}},
        {"BTFaxApi", "FaxCreateConnection", {kB, Uuid16(0x1111), std::string(), int32_t{0}}, {}},
        {"BTFaxApi", "FaxRemoveConnection", {int32_t{0}, uint8_t{5}}, {}},
        {"BTLAPApi",
         "LAPCreateConnection",
         {kB, Uuid16(0x1115), std::string(), int32_t{1}},
         E_FAIL},
        {"BTLAPApi", "LAPRemoveConnection", {int32_t{0}, int16_t{0x1116}}, {}},
        {"BTLAPApi", "LAPDisconnect", {kB}, {}},
        {"BTGNWApi",
         "GNWCreateConnection",
         {kB, Uuid16(0x1117), std::string(), int32_t{1}},
         E_FAIL},
        {"BTGNWApi", "GNWRemoveConnection", {Uuid16(0x1117), int32_t{0}}, {}},
        {"BTHCRPApi", "HCRPCreateConnection", {kB, Uuid16(0x1126), std::string()}, {}},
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
        {"BTGAPApi", "GAPStartServiceDiscovery", {kB, Uuid16(0x1101), int32_t{0}}, {}},
        {"BTGAPApi", "GAPBond", {kB, int32_t{0}, pin, int32_t{-1}, int32_t{-1}}, {}},
        {"BTGAPApi", "GAPGetAvailableServices", {kB, int32_t{10}}, {}},
        {"BTGAPApi", "GAPGetLocalServices", {int32_t{10}}, {}},
        {"BTGAPApi", "GAPGetActiveConnections", {int32_t{10}}, {}},
        {"BTGAPApi", "GAPGetInquiredDevices", {int32_t{10}}, {}},
        {"BTGAPApi", "GAPGetConnectionStats", {kB, Uuid16(0x1101), std::string(), int32_t{1}}, {}},
        {"BTGAPApi", "GAPGetServiceState", {any, Uuid16(0x1101), std::string()}, S_OK},
        {"BTGAPApi", "GAPGetApplicationState", {kB, Uuid16(0x1101), std::string()}, S_OK},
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
