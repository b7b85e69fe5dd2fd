// The fixture of the D-Bus server tests: a private bus, the sample classes registered with the
// class-object table, and the server serving them in this process.
#pragma once

#include "support/com_sample.h"
#include "support/private_bus.h"
#include "win32/dbus/automation_client.h"
#include "win32/dbus/automation_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;

// A module whose lock count can be waited for, as the server's shutdown logic waits for it.
class WatchedModule : public com::ComModule {
  public:
    LONG Lock() override {
        std::lock_guard<std::mutex> lock(mutex_);
        LONG n = ComModule::Lock();
        changed_.notify_all();
        return n;
    }
    LONG Unlock() override {
        std::lock_guard<std::mutex> lock(mutex_);
        LONG n = ComModule::Unlock();
        if (n == 0)
            ++reachedZero_;
        changed_.notify_all();
        return n;
    }
    bool WaitForCount(LONG count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return GetLockCount() == count; });
    }
    int ReachedZero() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reachedZero_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int reachedZero_ = 0;
};

// Polls a condition of another thread's making until it holds or the deadline passes.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class ComServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("MORVANE_INSTANCE", "comtest", 1);
        bus_ = std::make_unique<testsupport::PrivateBus>();
        ASSERT_TRUE(bus_->ok()) << bus_->error();
        setenv("MORVANE_HOME", (bus_->dir() + "/home").c_str(), 1);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        Register(CLSID_Sample, com::MakeClassFactory<com::ClassFactory, CSample>());
        Register(CLSID_SharedSample, com::MakeClassFactory<com::SingletonClassFactory, CSample>());
        dbus::ServerOptions options;
        options.address = bus_->address();
        server_ = std::make_unique<dbus::AutomationServer>(options);
        server_->Serve(SampleClass());
        server_->Serve(SharedSampleClass());
        ASSERT_EQ(server_->Start(), S_OK);
        EXPECT_FALSE(server_->OwnsName()) << "class objects are still suspended";
        ASSERT_EQ(CoResumeClassObjects(), S_OK);
        ASSERT_TRUE(server_->OwnsName());
    }

    void TearDown() override {
        sample_gate::Open();
        if (server_)
            server_->Stop();
        for (DWORD cookie : cookies_)
            CoRevokeClassObject(cookie);
        CoUninitialize();
        server_.reset();
        bus_.reset();
    }

    void Register(const CLSID& clsid, IClassFactory* factory) {
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER,
                                        REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie),
                  S_OK);
        factory->Release();
        cookies_.push_back(cookie);
    }

    std::unique_ptr<dbus::AutomationClient> NewClient() {
        std::string error;
        auto client = dbus::AutomationClient::Connect(bus_->address(), {}, &error);
        EXPECT_TRUE(client) << error;
        return client;
    }

    static std::string Create(dbus::AutomationClient& client, const char* className = "Sample") {
        dbus::CallReply reply = client.CreateInstance(className);
        EXPECT_TRUE(reply.Answered()) << reply.error;
        EXPECT_EQ(reply.hr, S_OK);
        if (reply.outs.size() != 1)
            return {};
        return std::get<dbus::ObjectPath>(reply.outs[0]).value;
    }

    static dbus::CallReply Push(dbus::AutomationClient& client, const std::string& path,
                                const std::string& name, dbus::Bytes address = {1, 2, 3, 4, 5, 6}) {
        return client.Call(path, "ISample", "Push", {address, name});
    }

    WatchedModule module_;
    std::unique_ptr<testsupport::PrivateBus> bus_;
    std::unique_ptr<dbus::AutomationServer> server_;
    std::vector<DWORD> cookies_;
};
