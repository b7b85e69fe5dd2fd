// A private zoriand for a test: its own 0700 folder, started and stopped by the fixture.
#pragma once

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zorian::testing {

inline std::string BuildDir() {
    const char* d = std::getenv("MORVANE_BUILD_DIR");
    return d ? d : ".";
}

class Daemon {
  public:
    explicit Daemon(std::vector<std::string> extraArgs = {}) : extraArgs_(std::move(extraArgs)) {
        socket_ = folder_.path() + "/radio/socket";
        Spawn();
    }
    ~Daemon() { Stop(); }
    pid_t pid() const { return pid_; }
    // Ends the daemon with `signal` (SIGKILL: as if it crashed) and waits for it.
    void Stop(int signal = SIGTERM) {
        if (pid_ <= 0)
            return;
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // Starts the daemon again on the same socket after Stop: a radio that comes back, with no
    // controllers until hosts or zorianctl make them.
    void Restart() {
        Stop(SIGKILL);
        Spawn();
    }
    const std::string& socket() const { return socket_; }
    // What the daemon has said on standard error since it was last started.
    std::string Said() const {
        std::lock_guard lock(said_->lock);
        return said_->text;
    }
    // Whether it says `text` (bounded wait: a line written just before a reply may still be on
    // its way through the pipe).
    bool Says(const std::string& text) const {
        std::unique_lock lock(said_->lock);
        return said_->changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return said_->text.find(text) != std::string::npos;
        });
    }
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
    void Spawn() {
        int pipeFds[2];
        EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        std::vector<std::string> args = {BuildDir() + "/drivers/zoriand", "--socket", socket_};
        args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        // What zoriand says on standard error is kept for Said(); a reader of its own keeps the
        // pipe drained for as long as the daemon (or a child that inherited it) writes.
        auto said = std::make_shared<StderrText>();
        said_ = said;
        std::thread([said, fd = pipeFds[0]] {
            char buf[256];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof(buf))) > 0) {
                std::lock_guard lock(said->lock);
                said->text.append(buf, static_cast<size_t>(n));
                said->changed.notify_all();
            }
            ::close(fd);
            std::lock_guard lock(said->lock);
            said->ended = true;
            said->changed.notify_all();
        }).detach();
        // zoriand says "serving" once it listens.
        std::unique_lock lock(said->lock);
        said->changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return said->ended || said->text.find("serving") != std::string::npos;
        });
        EXPECT_NE(said->text.find("serving"), std::string::npos) << said->text;
    }

    struct StderrText {
        std::mutex lock;
        std::condition_variable changed;
        std::string text;
        bool ended = false;
    };
    std::shared_ptr<StderrText> said_;
    std::vector<std::string> extraArgs_;
    TempFolder folder_{"zorian-test"};
    std::string socket_;
    pid_t pid_ = -1;
};

}  // namespace zorian::testing
