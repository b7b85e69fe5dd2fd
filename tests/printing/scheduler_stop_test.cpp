// Stopping a private scheduler (or any daemon a fixture starts): the scheduler's loop can miss a
// SIGTERM that lands just before it goes to sleep, so the stop sends it again and in the end
// kills. Shell stand-ins play the three kinds of daemon.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

extern char** environ;

namespace {

pid_t SpawnShell(const std::string& script) {
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

TEST(SchedulerStop, EndsADaemonThatMissesOrIgnoresSigterm) {
    // Each stand-in says "ready" through a file only once its trap is set: a SIGTERM before that
    // would end it by default and test nothing.
    const struct {
        const char* name;
        const char* trap;
        std::chrono::milliseconds grace;
        bool endsOnItsOwn;
    } cases[] = {
        {"ends on the first SIGTERM", "", std::chrono::seconds(10), true},
        // The first SIGTERM only arms the default action: one signal and an unbounded wait hang.
        {"misses the first SIGTERM", "trap 'trap - TERM' TERM;", std::chrono::seconds(10), true},
        {"ignores SIGTERM", "trap '' TERM;", std::chrono::milliseconds(300), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ready = testing::TempDir() + "stop-ready-" + std::to_string(getpid());
        std::remove(ready.c_str());
        const pid_t pid = SpawnShell(std::string(c.trap) + " : > '" + ready +
                                     "'; while :; do sleep 0.01; done");
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 5000 && access(ready.c_str(), F_OK) != 0; ++i)
            usleep(1000);
        ASSERT_EQ(access(ready.c_str(), F_OK), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(testsupport::StopChild(pid, c.grace), c.endsOnItsOwn);
        EXPECT_LT(std::chrono::steady_clock::now() - start, c.grace + std::chrono::seconds(2));
        // Reaped: no child of that id is left.
        errno = 0;
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        std::remove(ready.c_str());
    }
}

}  // namespace
