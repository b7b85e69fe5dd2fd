// The classes over D-Bus in this process: each class's contract in docs/ matches what the server
// introspects; discovery events reach each registered client once and no other, and a client's
// entries go when it leaves; ten clients calling at once lose no call and no event.
#include "automation/gap_api.h"
#include "support/built_programs.h"
#include "automation/gap_sink_map.h"
#include "automation/hag_api.h"
#include "automation_bus_fixture.h"
#include "support/dbus_contract.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace automation_test {
namespace {

const BYTE kPeer[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const BYTE kClass[3] = {0x5A, 0x02, 0x0C};

size_t CountSignals(dbus::AutomationClient& client, const std::string& member, size_t wanted,
                    std::chrono::milliseconds timeout) {
    size_t count = 0;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count < wanted && std::chrono::steady_clock::now() < deadline) {
        auto s = client.WaitSignal(50ms, [&](const dbus::Signal& s) { return s.member == member; });
        if (s)
            ++count;
    }
    return count;
}

TEST_F(AutomationBusTest, EachContractMatchesTheIntrospection) {
    auto client = NewClient();
    ASSERT_FALSE(Create(*client, "BTSPPApi").empty());  // the server's unique name is known now
    for (const ObjectMapEntry& c : ObjectMap()) {
        std::string doc = testsupport::ReadTextFile(std::string(testsupport::SourceFolder()) +
                                                    "/docs/automation/" + c.desc.name + ".md");
        ASSERT_FALSE(doc.empty()) << "no contract for " << c.desc.name;
        std::string error;
        std::string xml = testsupport::Introspect(bus_->address(), client->ServerUniqueName(),
                                                  "/com/kelvorn/Morvane/" + c.desc.name, &error);
        ASSERT_FALSE(xml.empty()) << error;
        auto documented = testsupport::ContractMembers(doc);
        auto introspected =
            testsupport::IntrospectedMembers(xml, "com.kelvorn.Morvane." + c.desc.interfaceName);
        EXPECT_EQ(introspected.size(), c.desc.methods.size() + c.desc.events.size());
        for (const std::string& line : testsupport::ContractDifferences(documented, introspected))
            ADD_FAILURE() << c.desc.name << " " << line;
    }
}

TEST_F(AutomationBusTest, DiscoveryEventsGoToEachRegisteredClientOnlyAndLeaveWithIt) {
    const size_t before = GapSinks().Count();
    auto a = NewClient();
    auto b = NewClient();
    auto c = NewClient();  // registers nothing
    std::string pathA = Create(*a, "BTGAPApi");
    std::string pathB = Create(*b, "BTGAPApi");
    Create(*c, "BTGAPApi");
    EXPECT_EQ(a->Call(pathA, "IBTGAPApi", "RegisterSink", {int32_t{5}}).hr, S_OK);
    EXPECT_EQ(a->Call(pathA, "IBTGAPApi", "RegisterSink", {int32_t{5}}).hr, S_OK);
    EXPECT_EQ(b->Call(pathB, "IBTGAPApi", "RegisterSink", {int32_t{5}}).hr, S_OK);
    EXPECT_EQ(GapSinks().Count(), before + 2);

    CBTGAPApi::DeviceFoundCB(nullptr, kPeer, kClass, "Peer", 0);
    auto heard =
        a->WaitSignal(10s, [](const dbus::Signal& s) { return s.member == "DeviceFound"; });
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->path, pathA);
    ASSERT_EQ(heard->args.size(), 4u);
    EXPECT_EQ(std::get<dbus::Bytes>(heard->args[0]), dbus::Bytes(kPeer, kPeer + 6));
    EXPECT_EQ(std::get<dbus::Bytes>(heard->args[2]).size(), 248u);
    EXPECT_EQ(CountSignals(*b, "DeviceFound", 1, 10s), 1u);
    // One entry each: no second copy, and nothing for the client that registered nothing.
    EXPECT_EQ(CountSignals(*a, "DeviceFound", 1, 300ms), 0u);
    EXPECT_EQ(CountSignals(*c, "DeviceFound", 1, 300ms), 0u);

    // Releasing the object it registered through does not end a client's registration.
    EXPECT_EQ(b->Release(pathB).hr, S_OK);
    CBTGAPApi::DeviceLostCB(nullptr, kPeer);
    EXPECT_EQ(CountSignals(*b, "DeviceLost", 1, 10s), 1u);
    // Unregistering takes only the caller's own entry; leaving the bus takes the rest.
    EXPECT_EQ(c->Call(Create(*c, "BTGAPApi"), "IBTGAPApi", "UnregisterSink", {int32_t{5}}).hr,
              S_OK);
    EXPECT_EQ(GapSinks().Count(), before + 2);
    a.reset();
    b.reset();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (GapSinks().Count() != before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(GapSinks().Count(), before);
}

TEST_F(AutomationBusTest, ClassPathCallerRegistersSinksAsItsOwn) {
    // A client that never made an object, as busctl is: its sinks are its own and leave with it.
    auto a = NewClient();
    const size_t before = GapSinks().Count();
    dbus::CallReply reset =
        a->Call("/com/kelvorn/Morvane/BTMApi", "IBTMApi", "RegisterDeviceResetSink", {});
    EXPECT_EQ(reset.hr, S_OK) << reset.error << reset.failureText;
    dbus::CallReply sink =
        a->Call("/com/kelvorn/Morvane/BTGAPApi", "IBTGAPApi", "RegisterSink", {int32_t{3}});
    EXPECT_EQ(sink.hr, S_OK) << sink.error << sink.failureText;
    EXPECT_EQ(GapSinks().Count(), before + 1);
    CBTGAPApi::DeviceLostCB(nullptr, kPeer);
    EXPECT_EQ(CountSignals(*a, "DeviceLost", 1, 10s), 1u);
    a.reset();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (GapSinks().Count() != before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(GapSinks().Count(), before);
}

TEST_F(AutomationBusTest, TenClientsCallingAtOnceLoseNoCallAndNoEvent) {
    constexpr int kClients = 10;
    constexpr int kCalls = 1000;
    constexpr int kEvents = 100;
    std::vector<std::unique_ptr<dbus::AutomationClient>> clients;
    std::vector<std::string> audio, discovery;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(NewClient());
        audio.push_back(Create(*clients[i], "BTHAGApi"));
        ASSERT_EQ(clients[i]->Advise(audio[i]).hr, S_OK);
        discovery.push_back(Create(*clients[i], "BTGAPApi"));
        ASSERT_EQ(clients[i]->Call(discovery[i], "IBTGAPApi", "RegisterSink", {int32_t{i}}).hr,
                  S_OK);
    }
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kClients; ++i)
        callers.emplace_back([&, i] {
            const dbus::Bytes address(kPeer, kPeer + 6);
            for (int n = 0; n < kCalls; ++n) {
                // One call on the serialised lane, the next on the free lane.
                dbus::CallReply r =
                    n % 2 ? clients[i]->Call(discovery[i], "IBTGAPApi", "GAPNotSupported",
                                             {int32_t{1}, int32_t{2}, int32_t{3}, int32_t{4},
                                              int32_t{5}, int32_t{6}, int32_t{n}})
                          : clients[i]->Call(audio[i], "IBTHAGApi", "HAGConnectConfirm",
                                             {address, int32_t{n}});
                if (r.Answered() && r.hr == (n % 2 ? CO_E_NOT_SUPPORTED : S_OK))
                    ++answered;
            }
        });
    // Events while the calls run, from another thread as the stack raises them.
    std::thread raiser([] {
        for (int n = 0; n < kEvents; ++n) {
            CBTHAGApi::StateChangeCB(nullptr, kPeer, kClass, "Peer", n, 0);
            CBTGAPApi::DeviceLostCB(nullptr, kPeer);
        }
    });
    raiser.join();
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(answered.load(), kClients * kCalls);
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(CountSignals(*clients[i], "StateChange", kEvents, 20s), size_t{kEvents}) << i;
        EXPECT_EQ(CountSignals(*clients[i], "DeviceLost", kEvents, 20s), size_t{kEvents}) << i;
    }
}

}  // namespace
}  // namespace automation_test
