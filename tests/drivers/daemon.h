// A private zoriand for a test: its own 0700 folder, started and stopped by the fixture.
#pragma once

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace zorian::testing {

inline std::string BuildDir() {
    const char* d = std::getenv("MORVANE_BUILD_DIR");
    return d ? d : ".";
}

class Daemon {
  public:
    explicit Daemon(std::vector<std::string> extraArgs = {}) {
        socket_ = folder_.path() + "/radio/socket";
        int pipeFds[2];
        EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        std::vector<std::string> args = {BuildDir() + "/drivers/zoriand", "--socket", socket_};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        // zoriand says "serving" once it listens; no waiting on the clock.
        std::string said;
        char buf[256];
        ssize_t n;
        while (said.find("serving") == std::string::npos &&
               (n = ::read(pipeFds[0], buf, sizeof(buf))) > 0)
            said.append(buf, static_cast<size_t>(n));
        ::close(pipeFds[0]);
        EXPECT_NE(said.find("serving"), std::string::npos) << said;
    }
    ~Daemon() { Stop(); }
    // Ends the daemon with `signal` (SIGKILL: as if it crashed) and waits for it.
    void Stop(int signal = SIGTERM) {
        if (pid_ <= 0)
            return;
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    const std::string& socket() const { return socket_; }
    std::string folder() const { return folder_.path() + "/radio"; }

    // Runs zorianctl against this daemon; returns its exit status and fills out.
    int Ctl(const std::vector<std::string>& words, std::string* out = nullptr) const {
        std::string cmd = BuildDir() + "/drivers/zorianctl --socket " + socket_;
        for (const auto& w : words)
            cmd += " '" + w + "'";
        cmd += " 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string text;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
            text.append(buf, n);
        const int status = ::pclose(p);
        if (out)
            *out = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    TempFolder folder_{"zorian-test"};
    std::string socket_;
    pid_t pid_ = -1;
};

}  // namespace zorian::testing
