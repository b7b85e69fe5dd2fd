// How zoriand finds a host's virtual COM ports: the host's instance folder from the environment
// its process was started with, and the installer's socket in it.
#include "drivers/radio/installer_ports.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zorian {
namespace {

// A process that waits, started with exactly `env`.
class Sleeper {
  public:
    explicit Sleeper(std::vector<std::string> env) : env_(std::move(env)) {
        std::vector<char*> envp;
        for (auto& e : env_)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char sleep[] = "sleep", seconds[] = "60";
        char* argv[] = {sleep, seconds, nullptr};
        EXPECT_EQ(::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, envp.data()), 0);
        // The new environment shows only once the program's start has set it up.
        const std::string environ = "/proc/" + std::to_string(pid_) + "/environ";
        for (int i = 0; i < 5000; ++i) {
            std::ifstream file(environ);
            if (file.peek() != std::ifstream::traits_type::eof())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~Sleeper() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    int pid() const { return pid_; }

  private:
    std::vector<std::string> env_;
    pid_t pid_ = 0;
};

TEST(InstallerPorts, HomeOfAProcessFollowsTheRuleOnItsStartingEnvironment) {
    const std::string uid = std::to_string(::geteuid());
    struct Case {
        std::vector<std::string> env;
        std::string home;
    } cases[] = {
        {{"MORVANE_HOME=/srv/a/", "XDG_DATA_HOME=/d", "HOME=/h"}, "/srv/a"},
        {{"MORVANE_HOME=", "XDG_DATA_HOME=/d", "HOME=/h"}, "/d/morvane"},
        {{"XDG_DATA_HOME=", "HOME=/h"}, "/h/.local/share/morvane"},
        {{"PATH=/usr/bin:/bin"}, "/tmp/morvane-" + uid},
        {{"MORVANE_HOMEX=/no", "HOME=/h"}, "/h/.local/share/morvane"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> env = c.env;
        env.push_back("PATH=/usr/bin:/bin");
        Sleeper process(env);
        EXPECT_EQ(HomeOfProcess(process.pid()), c.home) << c.env.front();
    }
    EXPECT_EQ(HomeOfProcess(0), "");
    EXPECT_EQ(HomeOfProcess(-1), "");
}

TEST(InstallerPorts, NoInstallerNoTerminal) {
    TempFolder home;
    EXPECT_LT(OpenInstallerPortMaster(home.path(), 3), 0);  // nobody listens
    ASSERT_EQ(::mkdir((home.path() + "/installer").c_str(), 0755), 0);
    EXPECT_LT(OpenInstallerPortMaster(home.path(), 3), 0);  // a folder open to others
    EXPECT_LT(OpenInstallerPortMaster("", 3), 0);
}

}  // namespace
}  // namespace zorian
