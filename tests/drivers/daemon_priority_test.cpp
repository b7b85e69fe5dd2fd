// zoriand's share of the processors: it asks to run ahead of ordinary threads where it may, and
// never gives up a better priority it was started with.
#include "drivers/daemon.h"
#include "drivers/radio/daemon_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zorian::testing {
namespace {

// The nice value of a thread, field 19 of its stat line (after the parenthesised name).
int NiceOf(const std::filesystem::path& stat) {
    std::ifstream in(stat);
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19; ++i)
        fields >> field;
    return std::stoi(field);
}

TEST(DaemonPriority, EveryThreadOfZoriandRunsAtTheDaemonsNice) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: zoriand may not raise its priority here";
    Daemon daemon;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(daemon.pid()) / "task";
    int threads = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        EXPECT_EQ(NiceOf(task.path() / "stat"), kDaemonNice) << task.path();
        ++threads;
    }
    EXPECT_GT(threads, 0);
}

// In a child process, so that this one keeps its priority: starts at `start`, asks for `asked`,
// and returns the nice value RaiseOwnPriority reported (the child's own reading is compared there).
int RaiseInChild(int start, int asked) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setpriority(PRIO_PROCESS, 0, start) != 0)
            ::_exit(100);
        const int got = RaiseOwnPriority(asked);
        errno = 0;
        const int now = ::getpriority(PRIO_PROCESS, 0);
        ::_exit(got == now && errno == 0 ? got + 50 : 101);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) - 50 : -1000;
}

TEST(DaemonPriority, RaisesButNeverLowers) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: cannot start a child at a raised priority";
    struct Case {
        int start, asked, expected;
    };
    for (const Case& c : {Case{0, -10, -10}, Case{5, -10, -10}, Case{-15, -10, -15},
                          Case{-10, -10, -10}, Case{0, 19, 0}})
        EXPECT_EQ(RaiseInChild(c.start, c.asked), c.expected)
            << "started at " << c.start << ", asked " << c.asked;
}

TEST(DaemonPriority, WithoutTheRightKeepsItsPriority) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may always raise its priority";
    struct rlimit limit{};
    ::getrlimit(RLIMIT_NICE, &limit);
    // RLIMIT_NICE's ceiling is 20 - limit: reaching -10 needs a limit of 30.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 30)
        GTEST_SKIP() << "RLIMIT_NICE lets this user raise its priority";
    EXPECT_EQ(RaiseInChild(5, -10), 5);
}

}  // namespace
}  // namespace zorian::testing
