#include "support/private_pulse.h"

#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

PrivatePulse::PrivatePulse() {
    char pattern[] = "/tmp/morvane-pulse-XXXXXX";
    if (!mkdtemp(pattern)) {
        error_ = "no temporary folder";
        return;
    }
    dir_ = pattern;
    const std::string runtime = dir_ + "/run";
    const std::string home = dir_ + "/home";
    ::mkdir(runtime.c_str(), 0700);
    ::mkdir(home.c_str(), 0700);
    server_ = "unix:" + runtime + "/pulse/native";
    // As root the server wants --system=false said out loud.
    std::vector<std::string> args = {"pulseaudio",
                                     "-n",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--system=false",
                                     "--use-pid-file=false",
                                     "-L",
                                     "module-native-protocol-unix",
                                     "-L",
                                     "module-null-sink sink_name=speakers",
                                     "-L",
                                     "module-null-sink sink_name=room",
                                     "-L",
                                     "module-always-sink"};
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + home,
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir_ + "/server.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error_ = "pulseaudio is not installed";
        return;
    }
    const std::string socket = runtime + "/pulse/native";
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!std::filesystem::exists(socket)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        error_ = "pulseaudio did not start (see " + log + ")";
        return;
    }
    pid_ = pid;
    if (const char* old = std::getenv("PULSE_SERVER")) {
        hadServer_ = true;
        savedServer_ = old;
    }
    ::setenv("PULSE_SERVER", server_.c_str(), 1);
    // The first null sink becomes the default; say so for certain.
    std::string out;
    RunProgram({"pactl", "set-default-sink", "speakers"}, &out, std::chrono::seconds(10),
               {"PULSE_SERVER=" + server_});
}

PrivatePulse::~PrivatePulse() {
    // Bounded: a sound server that never ends must not hold the test until CTest's time-out.
    if (pid_ > 0)
        testsupport::StopChild(pid_, std::chrono::seconds(10));
    if (hadServer_)
        ::setenv("PULSE_SERVER", savedServer_.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

}  // namespace testsupport
