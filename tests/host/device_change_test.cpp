// COM-port arrival and removal: a port record named "COM<n>" reaches the stack (arrival after
// the suite's service configuration), any other record is passed over; udev's tty events reach
// the window through the queue, named by the links of the instance's dev folder.
#include "host/device_change_source.h"
#include "host/port_device_change.h"
#include "host/serial_port_cleanup.h"
#include "host/server_window.h"
#include "support/temp_home.h"
#include "win32/device_broadcast.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_calls;

class PortChange : public ::testing::Test {
  protected:
    void SetUp() override {
        g_calls.clear();
        PortChangeHooks hooks;
        hooks.configureServices = [] { g_calls.push_back("configure"); };
        hooks.arrival = [](int port) { g_calls.push_back("arrival " + std::to_string(port)); };
        hooks.removal = [](int port) { g_calls.push_back("removal " + std::to_string(port)); };
        SetPortChangeHooks(hooks);
    }
    void TearDown() override { SetPortChangeHooks(PortChangeHooks{}); }
};

// A port record as the system builds it, with the size it claims.
struct Record {
    explicit Record(const std::string& name, DWORD type = DBT_DEVTYP_PORT, int sizeDelta = 0)
        : storage((kDevBroadcastPortNameOffset + name.size() + 1 + 3) / 4, 0) {
        DEV_BROADCAST_HDR header{
            static_cast<DWORD>(kDevBroadcastPortNameOffset + name.size() + 1 + sizeDelta), type, 0};
        std::memcpy(storage.data(), &header, sizeof header);
        std::memcpy(reinterpret_cast<char*>(storage.data()) + kDevBroadcastPortNameOffset,
                    name.c_str(), name.size() + 1);
    }
    LPARAM lParam() { return reinterpret_cast<LPARAM>(storage.data()); }
    std::vector<DWORD> storage;
};

TEST_F(PortChange, OnlyPortRecordsNamingACom_NumberReachTheStack) {
    const struct {
        const char* name;
        WPARAM event;
        DWORD type;
        int sizeDelta;
        std::vector<std::string> calls;
    } cases[] = {
        {"COM12", DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, 0, {"configure", "arrival 12"}},
        {"COM12", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT, 0, {"removal 12"}},
        {"Bluetooth Serial Port (COM7)",
         DBT_DEVICEARRIVAL,
         DBT_DEVTYP_PORT,
         0,
         {"configure", "arrival 7"}},
        {"/dev/ttyUSB0", DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, 0, {}},
        {"COM", DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, 0, {}},
        {"COM99999999999", DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, 0, {}},
        {"COM12", DBT_DEVICEARRIVAL, 5, 0, {}},
        // A size that stops before the name's end: the name is not read past it.
        {"COM12", DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, -1, {}},
        {"COM12", DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, -6, {}},
        {"COM12", DBT_DEVNODES_CHANGED + 1, DBT_DEVTYP_PORT, 0, {}},
    };
    for (const auto& c : cases) {
        g_calls.clear();
        Record record(c.name, c.type, c.sizeDelta);
        ServerWndProc(nullptr, WM_DEVICECHANGE, c.event, record.lParam());
        EXPECT_EQ(g_calls, c.calls) << c.name << " " << c.event << " " << c.sizeDelta;
    }
    g_calls.clear();
    ServerWndProc(nullptr, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
    EXPECT_TRUE(g_calls.empty());
}

LRESULT CALLBACK RecordingWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SERVER_DEVICE_CHANGE) {
        DeliverDeviceChanges(window);
        return 0;
    }
    if (message == WM_DEVICECHANGE) {
        if (wParam == DBT_DEVNODES_CHANGED) {
            g_calls.push_back("nodes");
            return 0;
        }
        if (lParam) {
            const char* name = reinterpret_cast<const char*>(lParam) + kDevBroadcastPortNameOffset;
            g_calls.push_back((wParam == DBT_DEVICEARRIVAL ? "arrival " : "removal ") +
                              std::string(name));
        }
        return ServerWndProc(window, message, wParam, lParam);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class DeviceEvents : public PortChange {
  protected:
    void SetUp() override {
        PortChange::SetUp();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &RecordingWndProc;
        wc.lpszClassName = "DeviceEventsTest";
        RegisterClassExA(&wc);
        window = CreateWindowExA(0, "DeviceEventsTest", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        std::filesystem::create_directories(devFolder);
    }
    void TearDown() override {
        DestroyWindow(window);
        UnregisterClassA("DeviceEventsTest", nullptr);
        PortChange::TearDown();
    }
    void Link(const char* name, const char* target) {
        std::filesystem::create_symlink(target, devFolder + "/" + name);
    }
    void Pump() {
        MSG msg;
        while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }

    TempHome home;
    std::string devFolder = MorvaneHomeDir() + "/dev";
    HWND window = nullptr;
};

TEST_F(DeviceEvents, TtysReachTheWindowByTheirComNames) {
    using Action = DeviceEvent::Action;
    Link("COM5", "/dev/ttyUSB7");
    Link("COM9", "/dev/serial/by-id/usb-Radio_01-if00");
    Link("COMX", "/dev/ttyUSB8");
    Link("COM10", "../../elsewhere/ttyS4");
    QueueDeviceEvent(window, {Action::Add, "tty", {"/dev/ttyUSB7"}});
    QueueDeviceEvent(
        window, {Action::Remove, "tty", {"/dev/ttyACM0", "/dev/serial/by-id/usb-Radio_01-if00"}});
    // No link names it: its node goes to the window, which passes it over.
    QueueDeviceEvent(window, {Action::Add, "tty", {"/dev/ttyUSB8"}});
    // Other devices change the nodes only; a change of a device is no arrival.
    QueueDeviceEvent(window, {Action::Add, "usb", {"/dev/bus/usb/001/004"}});
    QueueDeviceEvent(window, {Action::Other, "tty", {"/dev/ttyUSB7"}});
    EXPECT_TRUE(g_calls.empty()) << "nothing reaches the window before its thread takes it";
    Pump();
    const std::vector<std::string> expected = {
        "arrival COM5", "configure", "arrival 5", "nodes",
        "removal COM9", "removal 9", "nodes",     "arrival /dev/ttyUSB8",
        "nodes",        "nodes",
    };
    EXPECT_EQ(g_calls, expected);
    // A relative link is taken from the dev folder.
    EXPECT_EQ(ComNameOfNodes(devFolder, {std::filesystem::path(devFolder + "/../../elsewhere/ttyS4")
                                             .lexically_normal()
                                             .string()}),
              "COM10");
}

TEST_F(DeviceEvents, TheUdevSourceStopsPromptly) {
    DeviceChangeSource source;
    if (!source.Start(window))
        GTEST_SKIP() << "udev's events cannot be received here";
    source.Stop();
    source.Stop();
}

}  // namespace
