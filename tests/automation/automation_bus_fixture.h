// The connection, audio and discovery classes served in this process on a private bus, as the
// host serves them, for clients that reach them over D-Bus.
#pragma once

#include "automation/dun_api.h"
#include "automation/fax_api.h"
#include "automation/gap_api.h"
#include "automation/gnw_api.h"
#include "automation/hag_api.h"
#include "automation/hcrp_api.h"
#include "automation/hid_api.h"
#include "automation/hsp_api.h"
#include "automation/lap_api.h"
#include "automation/spp_api.h"
#include "support/private_bus.h"
#include "win32/dbus/automation_client.h"
#include "win32/dbus/automation_server.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace automation_test {

struct ServedClass {
    const com::ClassDesc& desc;
    IClassFactory* (*factory)();
};

inline const std::vector<ServedClass>& ServedClasses() {
    static const std::vector<ServedClass> classes = {
        {BTSPPApiClass(), &com::MakeClassFactory<com::ClassFactory, CBTSPPApi>},
        {BTDUNApiClass(), &com::MakeClassFactory<com::ClassFactory, CBTDUNApi>},
        {BTFaxApiClass(), &com::MakeClassFactory<com::ClassFactory, CBTFaxApi>},
        {BTLAPApiClass(), &com::MakeClassFactory<com::ClassFactory, CBTLAPApi>},
        {BTGNWApiClass(), &com::MakeClassFactory<com::ClassFactory, CBTGNWApi>},
        {BTHAGApiClass(), &com::MakeClassFactory<com::ClassFactory, CBTHAGApi>},
        {BTHSPApiClass(), &com::MakeClassFactory<com::ClassFactory, CBTHSPApi>},
        {BTHidApiClass(), &com::MakeClassFactory<com::ClassFactory, CBTHidApi>},
        {BTHCRPApiClass(), &com::MakeClassFactory<com::ClassFactory, CBTHCRPApi>},
        {BTGAPApiClass(), &com::MakeClassFactory<com::ClassFactory, CBTGAPApi>},
    };
    return classes;
}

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
        for (const ServedClass& c : ServedClasses()) {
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
    }
    void TearDown() override {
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
};

}  // namespace automation_test
