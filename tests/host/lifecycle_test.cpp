// The server module's shutdown monitor and the command line, in this process with a stack that
// only counts.
#include "host/server_module.h"
#include "host/win_main.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

TEST(CommandLine, RegistrationSwitches) {
    struct {
        const char* line;
        RegistrationCommand expected;
    } cases[] = {
        {"-RegServer", RegistrationCommand::Register},
        {"/regserver", RegistrationCommand::Register},
        {"-UNREGSERVER", RegistrationCommand::Unregister},
        {"/UnregServer", RegistrationCommand::Unregister},
        {"-Embedding /RegServer", RegistrationCommand::Register},
        {"-RegServer -x", RegistrationCommand::None},  // more after the word: no match
        {"-RegServer ", RegistrationCommand::None},
        {"RegServer", RegistrationCommand::None},  // no switch character
        {"", RegistrationCommand::None},
        {"--RegServer", RegistrationCommand::Register},  // the second "-" is a later switch
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindRegistrationCommand(c.line), c.expected) << c.line;
    EXPECT_EQ(FindSwitchToken(nullptr, "-/"), nullptr);
}

class CountingStack : public ServerStackControl {
  public:
    void Start() override { ++starts; }
    void StopSequence() override {
        std::lock_guard<std::mutex> lock(mutex);
        stoppedAt = std::chrono::steady_clock::now();
        ++stops;
    }
    std::chrono::steady_clock::time_point StoppedAt() {
        std::lock_guard<std::mutex> lock(mutex);
        return stoppedAt;
    }
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::mutex mutex;
    std::chrono::steady_clock::time_point stoppedAt;
};

// The quiet period is 100 ms of real time here, so the waits stay short; the times checked are
// lower bounds measured from the releases, which a busy machine cannot break.
class ShutdownMonitor : public ::testing::Test {
  protected:
    static constexpr DWORD kQuietMs = 100;
    using Steady = std::chrono::steady_clock;

    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        module_.SetMainThreadId(GetCurrentThreadId());
        ASSERT_TRUE(module_.StartMonitor());
        EXPECT_EQ(stack_.starts, 1);
    }
    void TearDown() override {
        module_.EndMonitor();
        CoResumeClassObjects();
        CoUninitialize();
    }
    // A client takes an object and lets it go.
    void ClientComesAndGoes() {
        module_.Lock();
        module_.Unlock();
    }
    bool QuitPosted() {
        MSG msg;
        return PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
    // `pred` may consume what it finds: it is asked once per turn.
    template <class Pred>
    static bool Eventually(Pred pred) {
        for (int i = 0; i < 2000; ++i) {
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    CountingStack stack_;
    CServerModule module_{stack_, kQuietMs};
};

TEST_F(ShutdownMonitor, LastClientGoneStopsTheStackAndEndsTheLoopAfterAQuietPeriod) {
    auto first = Steady::now();
    ClientComesAndGoes();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto second = Steady::now();
    ClientComesAndGoes();  // within the period (on a calm machine): it starts over
    ASSERT_TRUE(Eventually([&] { return stack_.stops == 1; }));
    // The stop comes a whole period after the last release before it, whichever that was.
    auto stopped = stack_.StoppedAt();
    auto lastRelease = stopped >= second ? second : first;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(stopped - lastRelease).count(),
              static_cast<long>(kQuietMs));
    ASSERT_TRUE(Eventually([&] { return QuitPosted(); }));
    EXPECT_FALSE(com::AnyClassObjectActive());
    EXPECT_EQ(stack_.starts, 1);
}

TEST_F(ShutdownMonitor, ClientComingBackDuringTheQuietPeriodGetsARunningStackAgain) {
    ClientComesAndGoes();
    module_.Lock();  // a client comes back and keeps its object
    ASSERT_TRUE(Eventually([&] { return stack_.stops == 1; }));
    ASSERT_TRUE(Eventually([&] { return stack_.starts == 2; }));
    EXPECT_FALSE(QuitPosted());
    // When it leaves too, the server ends.
    module_.Unlock();
    ASSERT_TRUE(Eventually([&] { return QuitPosted(); }));
    EXPECT_EQ(stack_.stops, 2);
}

}  // namespace
