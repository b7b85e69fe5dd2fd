#include "win32/awake_wait.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using std::chrono::microseconds;

TEST(PollAwake, ReturnsTheFirstAttemptThatFindsSomethingOrAnError) {
    if (!win32::CanSpin())
        GTEST_SKIP() << "this process may run on one processor only";
    struct Case {
        int readyAt;  // the attempt that finds something
        int result;   // what it returns: a count or an error
    } cases[] = {{1, 1}, {5, 2}, {3, -1}};
    for (const Case& c : cases) {
        int attempts = 0;
        const int got = win32::PollAwake(microseconds(1000000), [&] {
            return ++attempts == c.readyAt ? c.result : 0;
        });
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(attempts, c.readyAt);
    }
}

TEST(PollAwake, GivesUpWithNothingOnceTheTimeIsUp) {
    if (!win32::CanSpin())
        GTEST_SKIP() << "this process may run on one processor only";
    int attempts = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(win32::PollAwake(microseconds(2000), [&] { return ++attempts, 0; }), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, microseconds(2000));
    EXPECT_GT(attempts, 1);
}

TEST(PollAwake, NoTimeMakesNoAttempt) {
    int attempts = 0;
    EXPECT_EQ(win32::PollAwake(microseconds(0), [&] { return ++attempts; }), 0);
    EXPECT_EQ(attempts, 0);
}

}  // namespace
