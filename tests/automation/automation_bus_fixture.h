// The automation classes served in this process on a private bus, as the host serves them, for
// clients that reach them over D-Bus.
#pragma once

#include "automation/gap_sink_map.h"
#include "automation/object_map.h"
#include "support/private_bus.h"
#include "win32/dbus/automation_client.h"
#include "win32/dbus/automation_server.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace automation_test {

class AutomationBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("MORVANE_INSTANCE", "automationtest", 1);
        bus_ = std::make_unique<testsupport::PrivateBus>();
        ASSERT_TRUE(bus_->ok()) << bus_->error();
        setenv("MORVANE_HOME", (bus_->dir() + "/home").c_str(), 1);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        dbus::ServerOptions options;
        options.address = bus_->address();
        server_ = std::make_unique<dbus::AutomationServer>(options);
        for (const ObjectMapEntry& c : ObjectMap()) {
            DWORD cookie = 0;
            IClassFactory* factory = c.factory();
            ASSERT_EQ(CoRegisterClassObject(c.desc.clsid, factory, CLSCTX_LOCAL_SERVER,
                                            REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie),
                      S_OK);
            factory->Release();
            cookies_.push_back(cookie);
            server_->Serve(c.desc);
        }
        ASSERT_EQ(server_->Start(), S_OK);
        ASSERT_EQ(CoResumeClassObjects(), S_OK);
        sinksAtStart_ = GapSinks().Count();
    }
    void TearDown() override {
        // The test's clients have left: their discovery sinks go as the server hears of it.
        // Stopped before that, the server would leave them in the process's map for the next
        // test (or --gtest_repeat round) to count, and a client of the next private bus that
        // reuses one's unique name would take them away in the middle of that test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (GapSinks().Count() > sinksAtStart_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(GapSinks().Count(), sinksAtStart_) << "discovery sinks outlived their clients";
        if (server_)
            server_->Stop();
        for (DWORD cookie : cookies_)
            CoRevokeClassObject(cookie);
        CoUninitialize();
        server_.reset();
        bus_.reset();
        unsetenv("MORVANE_INSTANCE");
        unsetenv("MORVANE_HOME");
    }
    std::unique_ptr<dbus::AutomationClient> NewClient() {
        std::string error;
        auto client = dbus::AutomationClient::Connect(bus_->address(), {}, &error);
        EXPECT_TRUE(client) << error;
        return client;
    }
    // A new object of the class for the client; its path.
    static std::string Create(dbus::AutomationClient& client, const std::string& className) {
        dbus::CallReply r = client.CreateInstance(className);
        EXPECT_EQ(r.hr, S_OK) << className << " " << r.error << r.failureText;
        return r.outs.empty() ? "" : std::get<dbus::ObjectPath>(r.outs[0]).value;
    }

    std::unique_ptr<testsupport::PrivateBus> bus_;
    std::unique_ptr<dbus::AutomationServer> server_;
    std::vector<DWORD> cookies_;
    size_t sinksAtStart_ = 0;
};

}  // namespace automation_test
