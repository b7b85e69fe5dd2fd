// A host's radio as a user meets it. One whose radio goes away and comes back: a D-Bus client
// subscribed to the management object's DeviceStatus hears the radio go down and come up again
// when zorianctl detaches and attaches the controller and when zoriand is killed and started
// again, and the host inquires afterwards without being restarted. And one whose radio is a PCI
// card or a PC Card: its stack starts on it and inquires. The host runs with its configured
// services (the defaults a first start writes), as scripts/run starts it.
#include "e2e/morvane_host.h"
#include "support/temp_home.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace zorian::testing {
namespace {

using namespace std::chrono_literals;

// Host A and a discoverable laptop C on zoriand.
class HostRadioE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.ok()) << bus_.error();
        ASSERT_EQ(daemon_.Ctl({"create", kAddrA, "Host A", "000104"}), 0);
        ASSERT_EQ(daemon_.Ctl({"create", kAddrC, "Laptop C", "00010c"}), 0);
    }
    void TearDown() override { host_.reset(); }

    // Starts host A and subscribes to its management object's events.
    void StartHost() {
        host_ = std::make_unique<MorvaneHost>(daemon_, bus_, "loss-a", kAddrA,
                                              [](const std::string& home) {
                                                  // A short inquiry (1.28 s).
                                                  SetUserValue(home, "InquiryDuration", 1);
                                              });
        ASSERT_TRUE(host_->IsUp()) << "the host's radio never came up";
        ASSERT_EQ(host_->client->Advise(host_->management).hr, S_OK);
        lastStatus_ = 1;
    }

    static void SetUserValue(const std::string& home, const char* name, DWORD value) {
        HomeInUse inUse(home);
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kelvorn\\BTConfig\\General", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  0);
        RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(k);
    }

    // The next change the DeviceStatus signals announce (their second value: 1 up, 0 down), or
    // nullopt when none came. A second "up" in a row is a failure: the connection manager's
    // start on a radio it follows up already says nothing. A second "down" is passed over: the
    // manager's start on a radio that is down tells the clients so, as the stack may have
    // answered them that it was up meanwhile.
    std::optional<int32_t> NextDeviceStatus(std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            std::optional<int32_t> status = NextDeviceStatusSignal(left);
            if (!status)
                return std::nullopt;
            if (status != lastStatus_) {
                lastStatus_ = status;
                return status;
            }
            EXPECT_EQ(*status, 0) << "the clients were told \"up\" twice";
        }
    }
    std::optional<int32_t> NextDeviceStatusSignal(std::chrono::milliseconds limit) {
        auto s = host_->client->WaitSignal(
            limit, [](const dbus::Signal& s) { return s.member == "DeviceStatus"; });
        if (!s || s->args.size() != 2)
            return std::nullopt;
        return std::get<int32_t>(s->args[1]);
    }

    // An inquiry through a fresh discovery object; its number of responses, or nullopt when it
    // did not start or did not complete.
    std::optional<int16_t> Inquire() {
        std::string gap = host_->Create("BTGAPApi");
        dbus::AutomationClient& client = *host_->client;
        if (client.Call(gap, "IBTGAPApi", "RegisterSink", {int32_t{1}}).hr != S_OK ||
            client.Advise(gap).hr != S_OK)
            return std::nullopt;
        if (client.Call(gap, "IBTGAPApi", "StartInquiry", {int32_t{0}}).hr != S_OK)
            return std::nullopt;
        auto done = client.WaitSignal(
            30s, [](const dbus::Signal& s) { return s.member == "InquiryComplete"; });
        if (!done || done->args.size() != 2)
            return std::nullopt;
        return std::get<int16_t>(done->args[1]);
    }

    Daemon daemon_{{"--acl-idle-ms", "600000"}};
    testsupport::PrivateBus bus_;
    std::unique_ptr<MorvaneHost> host_;
    std::optional<int32_t> lastStatus_;
};

class RadioLossE2e : public HostRadioE2e {
  protected:
    void SetUp() override {
        HostRadioE2e::SetUp();
        if (!HasFatalFailure())
            StartHost();
    }
};

TEST_F(RadioLossE2e, DetachAndAttachReachTheClientAndTheHostInquiresAfter) {
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(daemon_.Ctl({"detach", kAddrA}), 0);
        EXPECT_EQ(NextDeviceStatus(), 0) << "round " << round;
        EXPECT_FALSE(host_->IsUp());
        ASSERT_EQ(daemon_.Ctl({"attach", kAddrA}), 0);
        EXPECT_EQ(NextDeviceStatus(), 1) << "round " << round;
        EXPECT_TRUE(host_->IsUp());
    }
    EXPECT_GE(Inquire().value_or(-1), 1) << "the discoverable laptop answers";
}

TEST_F(RadioLossE2e, ZoriandKilledAndStartedAgainBringsTheStackBack) {
    daemon_.Stop(SIGKILL);
    EXPECT_EQ(NextDeviceStatus(), 0);
    EXPECT_FALSE(host_->IsUp());

    daemon_.Restart();
    // The laptop is made again by hand; the host's controller is made again by the host's own
    // handles when it reopens the driver, with the host's address.
    ASSERT_EQ(daemon_.Ctl({"create", kAddrC, "Laptop C", "00010c"}), 0);
    EXPECT_EQ(NextDeviceStatus(60s), 1);
    EXPECT_TRUE(host_->IsUp());
    EXPECT_GE(Inquire().value_or(-1), 1) << "the discoverable laptop answers";

    // A second loss is followed as the first.
    daemon_.Restart();
    EXPECT_EQ(NextDeviceStatus(), 0);
    EXPECT_EQ(NextDeviceStatus(60s), 1);
}

class InterfaceRadioE2e : public HostRadioE2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(InterfaceRadioE2e, StackStartsOnTheRadioAndInquires) {
    ASSERT_EQ(daemon_.Ctl({"transport", kAddrA, GetParam()}), 0);
    StartHost();
    ASSERT_FALSE(HasFatalFailure());
    std::string listing;
    ASSERT_EQ(daemon_.Ctl({"list", kAddrA}, &listing), 0);
    EXPECT_NE(listing.find(std::string(" transport=") + GetParam() + " "), std::string::npos)
        << listing;
    EXPECT_NE(listing.find(" started=1 "), std::string::npos) << listing;
    ASSERT_TRUE(host_->AwaitManager());
    EXPECT_GE(Inquire().value_or(-1), 1) << "the discoverable laptop answers";
    EXPECT_NE(daemon_.Ctl({"transport", kAddrA, "usb"}), 0) << "not under a running host";
}

INSTANTIATE_TEST_SUITE_P(PciAndPcCard, InterfaceRadioE2e, ::testing::Values("pci", "pccard"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zorian::testing
