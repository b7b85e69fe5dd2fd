// morvane as clients use it: a private bus and a private radio daemon, the server activated
// by the bus from the file "-RegServer" wrote or started directly, and clients that reach it
// over the bus (the test's own client and busctl).
#include "drivers/daemon.h"
#include "support/built_programs.h"
#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/temp_home.h"
#include "win32/dbus/activation_file.h"
#include "win32/dbus/automation_client.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kManagement = "IBTMApi";
constexpr const char* kManagementPath = "/com/kelvorn/Morvane/BTMApi";

// Polls until `pred` holds or the deadline passes (the server and the radio run in other
// processes on real time).
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds timeout = 20s) {
    auto deadline = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

long Ms(Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A process that ended, or is only left to be reaped by its parent.
bool Gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// One instance's home with the per-user key the status values go to.
struct InstanceHome {
    // Reads a status value of this home's user hive.
    DWORD Status(const char* name) const {
        HomeInUse inUse(path);
        DWORD value = 0xFFFFFFFF, size = sizeof value;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kelvorn\\BtConfig\\General", 0, KEY_READ,
                          &key) == 0) {
            RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
            RegCloseKey(key);
        }
        return value;
    }
    void CreateGeneralKey() const {
        HomeInUse inUse(path);
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kelvorn\\BtConfig\\General", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        RegCloseKey(key);
    }
    TempFolder folder{"morvane-host"};
    const std::string& path = folder.path();
};

class MorvaneProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon_ = std::make_unique<zorian::testing::Daemon>();
        setenv("MORVANE_RADIO_DIR", daemon_->folder().c_str(), 1);
        setenv("MORVANE_INSTANCE", "hosttest", 1);
        home_.CreateGeneralKey();
        setenv("MORVANE_HOME", home_.path.c_str(), 1);
        setenv("XDG_DATA_HOME", (home_.path + "/data").c_str(), 1);
        // The bus's own environment is this one: what it starts inherits it.
        bus_ = std::make_unique<testsupport::PrivateBus>(home_.path + "/data");
        ASSERT_TRUE(bus_->ok()) << bus_->error();
    }
    void TearDown() override {
        bus_.reset();
        daemon_.reset();
        unsetenv("MORVANE_RADIO_DIR");
        unsetenv("MORVANE_INSTANCE");
        unsetenv("MORVANE_HOME");
        unsetenv("XDG_DATA_HOME");
    }

    std::unique_ptr<dbus::AutomationClient> Connect(const std::string& busName = {}) {
        std::string error;
        auto client = dbus::AutomationClient::Connect(bus_->address(), busName, &error);
        EXPECT_TRUE(client) << error;
        return client;
    }
    static LONG IsDeviceUp(dbus::AutomationClient& client, const std::string& path) {
        dbus::CallReply r = client.Call(path, kManagement, "IsDeviceUp", {});
        if (r.hr != S_OK || r.outs.size() != 1)
            return -1;
        return std::get<int32_t>(r.outs[0]);
    }
    // Waits for the management object's DeviceStatus(0, up).
    static bool DeviceStatus(dbus::AutomationClient& client, int32_t up) {
        auto signal = client.WaitSignal(
            20s, [](const dbus::Signal& s) { return s.member == "DeviceStatus"; });
        return signal && signal->args.size() == 2 &&
               signal->args[0] == dbus::WireValue(int32_t{0}) &&
               signal->args[1] == dbus::WireValue(up);
    }
    // busctl's output, standard error included.
    std::pair<int, std::string> Busctl(std::vector<std::string> words) {
        std::vector<std::string> argv = {"/bin/sh", "-c",     "exec \"$@\" 2>&1",
                                         "sh",      "busctl", "--address=" + bus_->address()};
        argv.insert(argv.end(), words.begin(), words.end());
        std::string output;
        auto code = testsupport::RunProgram(argv, &output, 20s);
        return {code.value_or(-1), output};
    }

    InstanceHome home_;
    std::unique_ptr<zorian::testing::Daemon> daemon_;
    std::unique_ptr<testsupport::PrivateBus> bus_;
};

TEST_F(MorvaneProcess, ActivatedByTheBusServesTheRadioAndEndsAfterTheLastClient) {
    std::string output;
    ASSERT_EQ(testsupport::RunProgram({testsupport::MorvaneProgram(), "-RegServer"}, &output, 20s),
              0)
        << output;
    ASSERT_TRUE(std::filesystem::exists(dbus::ActivationFilePath("com.kelvorn.Morvane.hosttest")));

    auto client = Connect();
    auto started = Clock::now();
    dbus::CallReply created = client->CreateInstance("BTMApi");
    ASSERT_EQ(created.hr, S_OK) << created.error << created.failureText;
    std::string path = std::get<dbus::ObjectPath>(created.outs.at(0)).value;
    ASSERT_EQ(client->Advise(path).hr, S_OK);
    ASSERT_TRUE(DeviceStatus(*client, 1));
    std::printf("start to radio up (services registered): %ld ms\n", Ms(Clock::now() - started));
    EXPECT_EQ(IsDeviceUp(*client, path), 1);
    EXPECT_EQ(home_.Status("ServerStatus"), 2u);
    auto pid = static_cast<pid_t>(home_.Status("ServerId"));
    ASSERT_GT(pid, 0);

    // The stack's stop and its start again, on the client's word: the clients hear the radio
    // go with the stack, then come back, once each.
    EXPECT_EQ(client->Call(path, kManagement, "StopStack", {}).hr, S_OK);
    EXPECT_TRUE(DeviceStatus(*client, 0));
    EXPECT_EQ(IsDeviceUp(*client, path), 0);
    EXPECT_EQ(client->Call(path, kManagement, "InitializeStack", {}).hr, S_OK);
    // The manager's start-up on the second tick finds the radio up again.
    EXPECT_TRUE(DeviceStatus(*client, 1));
    EXPECT_EQ(IsDeviceUp(*client, path), 1);

    // The manager re-reads its configuration; every client hears of it.
    EXPECT_EQ(client->Call(path, kManagement, "ResetConfiguration", {}).hr, S_OK);
    EXPECT_TRUE(client->WaitSignal(
        20s, [](const dbus::Signal& s) { return s.member == "ConfigurationReset"; }));

    // The radio taken away and given back.
    ASSERT_EQ(daemon_->Ctl({"detach", "hosttest"}), 0);
    EXPECT_TRUE(DeviceStatus(*client, 0));
    EXPECT_EQ(IsDeviceUp(*client, path), 0);
    ASSERT_EQ(daemon_->Ctl({"attach", "hosttest"}), 0);
    EXPECT_TRUE(DeviceStatus(*client, 1));
    EXPECT_EQ(IsDeviceUp(*client, path), 1);

    // The last reference goes: a quiet second, the stack stops, the process ends.
    auto released = Clock::now();
    EXPECT_EQ(client->Release(path).hr, S_OK);
    ASSERT_TRUE(Eventually([&] { return Gone(pid); }, 10s));
    long exitMs = Ms(Clock::now() - released);
    std::printf("release to exit: %ld ms\n", exitMs);
    EXPECT_GE(exitMs, 1000);
    EXPECT_EQ(home_.Status("ServerStatus"), 0u);
    EXPECT_EQ(home_.Status("ServerId"), 0u);
}

TEST_F(MorvaneProcess, BusctlCallsAClassPathAndSeesAFailureAsAnError) {
    std::string output;
    ASSERT_EQ(testsupport::RunProgram({testsupport::MorvaneProgram(), "/regserver"}, &output, 20s),
              0)
        << output;
    const std::string name = "com.kelvorn.Morvane.hosttest";
    auto [code, text] =
        Busctl({"call", name, kManagementPath, "com.kelvorn.Morvane.IBTMApi", "IsDeviceUp"});
    EXPECT_EQ(code, 0) << text;
    EXPECT_EQ(text.rfind("ii 0 ", 0), 0u) << text;
    std::tie(code, text) = Busctl(
        {"call", name, "/com/kelvorn/Morvane/BTTraceControl", "com.kelvorn.Morvane.IBTTraceControl",
         "SetTraceLevels", "iyyyyyyyyyy", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
    EXPECT_EQ(code, 0) << text;
    EXPECT_EQ(text, "i 0\n");
    // A byte out of range is refused by busctl itself; one argument too few by the server.
    std::tie(code, text) = Busctl({"call", name, "/com/kelvorn/Morvane/BTTraceControl",
                                   "com.kelvorn.Morvane.IBTTraceControl", "SetTraceLevels",
                                   "iyyyyyyyyy", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
    EXPECT_NE(code, 0);
    EXPECT_NE(text.find("nvalid"), std::string::npos) << text;
    // A failure of the manager's own says what it means.
    std::tie(code, text) = Busctl({"call", name, "/com/kelvorn/Morvane/BTOPPApi",
                                   "com.kelvorn.Morvane.IBTOPPApi", "OPP_Abort", "i", "1"});
    EXPECT_NE(code, 0);
    EXPECT_NE(text.find("0x81000131: no object-push client or server to act on"), std::string::npos)
        << text;
    std::tie(code, text) = Busctl({"introspect", "--no-pager", name, kManagementPath});
    EXPECT_EQ(code, 0) << text;
    for (const char* member : {".IsDeviceUp", ".InitializeStack", ".DeviceStatus"})
        EXPECT_NE(text.find(member), std::string::npos) << member << " in\n" << text;
}

// Two servers on one bus and one radio, each its own instance with its own home, bus name and
// controller; one ends on the bus's Stop, the other on SIGTERM.
// A second host for the same instance ends at once with the reason, and the first one keeps
// its name, its radio and its clients.
TEST_F(MorvaneProcess, ASecondHostOfTheSameInstanceEndsAndTouchesNothing) {
    const std::vector<std::string> env = {"MORVANE_HOME=" + home_.path,
                                          "DBUS_SESSION_BUS_ADDRESS=" + bus_->address()};
    testsupport::ChildProcess first, second;
    ASSERT_TRUE(first.Start({testsupport::MorvaneProgram()}, env));
    auto client = Connect("com.kelvorn.Morvane.hosttest");
    dbus::CallReply created;
    ASSERT_TRUE(Eventually([&] {
        created = client->CreateInstance("BTMApi");
        return created.hr == S_OK;
    }));
    const std::string path = std::get<dbus::ObjectPath>(created.outs.at(0)).value;
    ASSERT_TRUE(Eventually([&] { return IsDeviceUp(*client, path) == 1; }));

    const std::string errors = home_.path + "/second.err";
    ASSERT_TRUE(second.Start({"/bin/sh", "-c", std::string("exec \"$0\" 2>\"$1\""),
                              testsupport::MorvaneProgram(), errors},
                             env));
    EXPECT_EQ(second.Wait(10s), 1);
    std::ifstream in(errors);
    std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("instance 'hosttest' already has a host (process " +
                        std::to_string(first.pid()) + ")"),
              std::string::npos)
        << said;
    EXPECT_EQ(IsDeviceUp(*client, path), 1);
    EXPECT_EQ(home_.Status("ServerId"), static_cast<DWORD>(first.pid()));
    first.Kill(SIGTERM);
    EXPECT_EQ(first.Wait(10s), 0);
}

// Without its suite libraries the host says so and exits 1, as a failure at run time does.
TEST_F(MorvaneProcess, AMissingSuiteLibraryIsAFailureInWords) {
    TempFolder empty{"morvane-suite"};
    const std::string errors = home_.path + "/host.err";
    testsupport::ChildProcess host;
    ASSERT_TRUE(host.Start({"/bin/sh", "-c", std::string("exec \"$0\" 2>\"$1\""),
                            testsupport::MorvaneProgram(), errors},
                           {"MORVANE_HOME=" + home_.path, "MORVANE_SUITE_DIR=" + empty.path(),
                            "DBUS_SESSION_BUS_ADDRESS=" + bus_->address()}));
    EXPECT_EQ(host.Wait(10s), 1);
    std::ifstream in(errors);
    std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("Quenlit (libquenlit.so) cannot be loaded"), std::string::npos) << said;
}

// --help and --version print and end at once: no host starts, nothing of the home is made,
// and the bus name stays free.
TEST_F(MorvaneProcess, HelpAndVersionPrintWithoutStartingTheHost) {
    struct Case {
        const char* option;
        const char* printed;
    } cases[] = {{"--help", "Usage: morvane [OPTION]"}, {"--version", "morvane "}};
    for (const Case& c : cases) {
        std::string output;
        auto code =
            testsupport::RunProgram({"/usr/bin/env", "MORVANE_HOME=" + home_.path + "/unused",
                                     "DBUS_SESSION_BUS_ADDRESS=" + bus_->address(),
                                     testsupport::MorvaneProgram(), c.option},
                                    &output, 10s);
        ASSERT_TRUE(code.has_value()) << c.option;
        EXPECT_EQ(*code, 0) << c.option;
        EXPECT_EQ(output.rfind(c.printed, 0), 0u) << c.option << " printed:\n" << output;
        EXPECT_FALSE(std::filesystem::exists(home_.path + "/unused")) << c.option;
    }
    // Where help2man is installed the build makes the manual page from them.
    if (access("/usr/bin/help2man", X_OK) == 0) {
        std::ifstream page(std::string(testsupport::BuildFolder()) + "/man/morvane.1");
        std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("MORVANE_INSTANCE"), std::string::npos) << "no manual page";
    }
}

TEST_F(MorvaneProcess, TwoInstancesRunSideBySide) {
    InstanceHome homes[2];
    const char* instances[2] = {"side-a", "side-b"};
    testsupport::ChildProcess servers[2];
    std::unique_ptr<dbus::AutomationClient> clients[2];
    std::string paths[2];
    for (int i = 0; i < 2; ++i) {
        homes[i].CreateGeneralKey();
        ASSERT_TRUE(servers[i].Start(
            {testsupport::MorvaneProgram()},
            {"MORVANE_INSTANCE=" + std::string(instances[i]), "MORVANE_HOME=" + homes[i].path,
             "DBUS_SESSION_BUS_ADDRESS=" + bus_->address()}));
    }
    for (int i = 0; i < 2; ++i) {
        clients[i] = Connect("com.kelvorn.Morvane." + std::string(instances[i]));
        // Each client holds its server's management object, which keeps the server running.
        dbus::CallReply created;
        ASSERT_TRUE(Eventually([&] {
            created = clients[i]->CreateInstance("BTMApi");
            return created.hr == S_OK;
        })) << instances[i];
        paths[i] = std::get<dbus::ObjectPath>(created.outs.at(0)).value;
        ASSERT_TRUE(Eventually([&] { return IsDeviceUp(*clients[i], paths[i]) == 1; }))
            << instances[i];
        EXPECT_EQ(homes[i].Status("ServerId"), static_cast<DWORD>(servers[i].pid()));
    }
    std::string list;
    ASSERT_EQ(daemon_->Ctl({"list"}, &list), 0);
    for (const char* instance : instances)
        EXPECT_NE(list.find(std::string("name=\"") + instance + "\""), std::string::npos) << list;

    // The radio of one goes; the other's stays.
    ASSERT_EQ(daemon_->Ctl({"detach", "side-a"}), 0);
    EXPECT_TRUE(Eventually([&] { return IsDeviceUp(*clients[0], paths[0]) == 0; }));
    EXPECT_EQ(IsDeviceUp(*clients[1], paths[1]), 1);

    EXPECT_EQ(clients[0]->Call("/com/kelvorn/Morvane/Window", "Window", "Stop", {}).hr, S_OK);
    servers[1].Kill(SIGTERM);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(servers[i].Wait(10s), 0) << instances[i];
        EXPECT_EQ(homes[i].Status("ServerStatus"), 0u) << instances[i];
    }
}

}  // namespace
