// One morvane process on a controller of a private zoriand, with a home of its own and its own
// bus name on a private bus, and a client of it. The client holds the management object from the
// start, as a client that wants the server and its stack to stay does: a host whose last client
// leaves stops its stack.
#pragma once

#include "e2e/hosts.h"
#include "support/built_programs.h"
#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/temp_folder.h"
#include "win32/dbus/automation_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorian::testing {

// Controllers B and C as clients pass an address.
inline const dbus::Bytes kB = {0x00, 0x00, 0x00, 0x0b, 0x0b, 0x0b};
inline const dbus::Bytes kC = {0x00, 0x00, 0x00, 0x0c, 0x0c, 0x0c};

// The Bluetooth base UUID with a 16-bit service class, in the GUID layout (first three fields
// little-endian), as clients pass a service class.
inline dbus::Bytes ServiceGuid(uint16_t uuid16) {
    return {static_cast<uint8_t>(uuid16), static_cast<uint8_t>(uuid16 >> 8), 0, 0, 0, 0, 0x00,
            0x10, 0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb};
}

struct MorvaneHost {
    // `prepare` gets the fresh home before the process starts, for settings the host reads at
    // its start; `env` adds to the host's environment ("NAME=value"); `launcher`, when given,
    // runs the host (e.g. nsenter into a network namespace, which then execs the host under the
    // same process id). The constructor returns once the host's radio is up, or with `client`
    // empty or IsUp() false when it never came up.
    MorvaneHost(const Daemon& daemon, const testsupport::PrivateBus& bus,
                const std::string& instance, const std::string& controller,
                const std::function<void(const std::string& home)>& prepare = {},
                const std::vector<std::string>& env = {},
                std::vector<std::string> launcher = {}) {
        using namespace std::chrono_literals;
        if (prepare)
            prepare(home.path());
        std::vector<std::string> hostEnv = {"MORVANE_INSTANCE=" + instance,
                                            "MORVANE_HOME=" + home.path(),
                                            "MORVANE_RADIO_DIR=" + daemon.folder(),
                                            "MORVANE_CONTROLLER=" + controller,
                                            "DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
        hostEnv.insert(hostEnv.end(), env.begin(), env.end());
        launcher.push_back(testsupport::MorvaneProgram());
        EXPECT_TRUE(process.Start(launcher, hostEnv));
        std::string error;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!client && std::chrono::steady_clock::now() < deadline) {
            client = dbus::AutomationClient::Connect(bus.address(),
                                                     "com.kelvorn.Morvane." + instance, &error);
            dbus::CallReply made = client ? client->CreateInstance("BTMApi") : dbus::CallReply{};
            if (made.hr == S_OK && !made.outs.empty()) {
                management = std::get<dbus::ObjectPath>(made.outs[0]).value;
                break;
            }
            client.reset();
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(client) << instance << ": " << error;
        if (!client)
            return;
        // Starts the stack should the server have stopped it already.
        client->Call(management, "IBTMApi", "InitializeStack", {});
        while (!IsUp() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
    }
    ~MorvaneHost() {
        using namespace std::chrono_literals;
        client.reset();
        process.Kill(SIGTERM);
        process.Wait(20s);
    }
    MorvaneHost(const MorvaneHost&) = delete;
    MorvaneHost& operator=(const MorvaneHost&) = delete;

    bool IsUp() {
        if (!client)
            return false;
        dbus::CallReply r = client->Call(management, "IBTMApi", "IsDeviceUp", {});
        return r.hr == S_OK && r.outs.size() == 1 && r.outs[0] == dbus::WireValue(int32_t{1});
    }
    // Waits until the host's connection manager runs on the radio: it starts a little after the
    // stack that IsUp() sees, and refuses an inquiry until then. The inquiry this starts is
    // stopped at once.
    bool AwaitManager() {
        using namespace std::chrono_literals;
        const std::string gap = Create("BTGAPApi");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (client->Call(gap, "IBTGAPApi", "StartInquiry", {int32_t{0}}).hr == S_OK) {
                client->Call(gap, "IBTGAPApi", "GAPStopInquiry", {});
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // Whether the host lists its service of the class as started among its local services within
    // 30 seconds: a host starts its configured services once its connection manager is up, a
    // little after its radio. Each record: its service class at 105, its state at 2122, 2435
    // bytes in all.
    bool LocalServiceStarted(uint16_t uuid16) {
        using namespace std::chrono_literals;
        constexpr size_t kRecord = 2435, kClass = 105, kState = 2122;
        const dbus::Bytes wanted = ServiceGuid(uuid16);
        const std::string gap = Create("BTGAPApi");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        do {
            dbus::CallReply listed =
                client->Call(gap, "IBTGAPApi", "GAPGetLocalServices", {int32_t{16}});
            const dbus::Bytes* records =
                listed.outs.size() == 2 ? std::get_if<dbus::Bytes>(&listed.outs[1]) : nullptr;
            for (size_t at = 0; records && at + kRecord <= records->size(); at += kRecord) {
                if (std::equal(wanted.begin(), wanted.end(), records->begin() + at + kClass) &&
                    (*records)[at + kState] != 0)
                    return true;
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    // A new object of the class.
    std::string Create(const std::string& className) {
        dbus::CallReply r = client->CreateInstance(className);
        EXPECT_EQ(r.hr, S_OK) << className << ": " << r.error << r.failureText;
        return r.outs.empty() ? "" : std::get<dbus::ObjectPath>(r.outs[0]).value;
    }
    // A new object of the class whose events come to this client.
    std::string Make(const std::string& className) {
        std::string path = Create(className);
        if (!path.empty()) {
            EXPECT_EQ(client->Advise(path).hr, S_OK);
        }
        return path;
    }
    std::optional<dbus::Signal> Await(const std::string& member,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return client->WaitSignal(timeout,
                                  [&](const dbus::Signal& s) { return s.member == member; });
    }
    // The error (last argument) of the next `member` event of the session `handle` (its first
    // argument), kept in `*event`; -1 and a failure when none comes within a minute.
    int32_t AwaitOutcome(const std::string& member, int32_t handle, dbus::Signal* event) {
        auto got = Await(member, std::chrono::seconds(60));
        if (!got) {
            ADD_FAILURE() << "no " << member;
            return -1;
        }
        EXPECT_EQ(got->args[0], dbus::WireValue(handle));
        *event = *got;
        return std::get<int32_t>(got->args.back());
    }

    TempFolder home{"morvane-auto"};
    std::string management;
    testsupport::ChildProcess process;
    std::unique_ptr<dbus::AutomationClient> client;
};

}  // namespace zorian::testing
