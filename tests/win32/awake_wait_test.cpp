#include "win32/awake_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using std::chrono::microseconds;

bool KeepSpinning() {
    return true;
}

TEST(SpinFor, ReturnsTheFirstAttemptThatFindsSomethingOrAnError) {
    struct Case {
        int readyAt;  // the attempt that finds something
        int result;   // what it returns: a count or an error
    } cases[] = {{1, 1}, {5, 2}, {3, -1}};
    for (const Case& c : cases) {
        int attempts = 0;
        const int got = win32::SpinFor(
            microseconds(10000000), [&] { return ++attempts == c.readyAt ? c.result : 0; },
            KeepSpinning);
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(attempts, c.readyAt);
    }
}

TEST(SpinFor, GivesUpWithNothingWhenTheTimeIsUpOrTheMachineIsBusy) {
    int attempts = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(win32::SpinFor(
                  microseconds(2000), [&] { return ++attempts, 0; }, KeepSpinning),
              0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, microseconds(2000));
    EXPECT_GT(attempts, 1);

    attempts = 0;
    EXPECT_EQ(win32::SpinFor(
                  microseconds(10000000), [&] { return ++attempts, 0; }, [] { return false; }),
              0);
    EXPECT_EQ(attempts, 1);
}

TEST(PollAwake, NoTimeMakesNoAttempt) {
    int attempts = 0;
    EXPECT_EQ(win32::PollAwake(microseconds(0), [&] { return ++attempts; }), 0);
    EXPECT_EQ(attempts, 0);
}

// A spinner that needs more processors than the process may run on never spins; a test that
// takes the machine as idle or busy decides for every spinner alike, so that it knows which way a
// waiter goes on a machine of any size.
TEST(MayPollAwake, NeedsTheProcessorsAskedForUnlessATestDecides) {
    EXPECT_FALSE(win32::MayPollAwake(microseconds(200), 1 << 20));
    win32::SetMachineIdleForTesting(true);
    EXPECT_TRUE(win32::MayPollAwake(microseconds(200), 1 << 20));
    EXPECT_FALSE(win32::MayPollAwake(microseconds(0)));
    win32::SetMachineIdleForTesting(false);
    EXPECT_FALSE(win32::MayPollAwake(microseconds(200)));
    win32::SetMachineIdleForTesting(std::nullopt);
}

TEST(PollAwakeThenWait, NoTimeBlocksAtOnceWithTheCallersTimeOut) {
    std::vector<int> timeouts;
    EXPECT_EQ(win32::PollAwakeThenWait(microseconds(0), -1,
                                       [&](int ms) {
                                           timeouts.push_back(ms);
                                           return 3;
                                       }),
              3);
    EXPECT_EQ(timeouts, std::vector<int>{-1});
}

TEST(ParseRunnableThreads, TakesTheFourthFieldsCount) {
    struct Case {
        const char* text;
        std::optional<unsigned> runnable;
    } cases[] = {
        {"0.61 3.71 6.05 3/190 4242\n", 3u},
        {"12.50 9.00 8.10 17/1234 99", 17u},
        {"0.61 3.71 6.05 3", std::nullopt},       // no total
        {"0.61 3.71 6.05 /190 1", std::nullopt},  // no count
        {"0.61 3.71", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win32::ParseRunnableThreads(c.text), c.runnable) << c.text;
}

}  // namespace
