// The test's side of a host agent (tests/e2e/agent): one host process on one controller of a
// private zoriand. Do() sends a command and returns its reply; events that arrive meanwhile are
// kept for Await(), which returns the first kept or arriving event with a given prefix.
#pragma once

#include "drivers/daemon.h"
#include "support/built_programs.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <optional>
#include <sstream>
#include <string>

namespace zorian::testing {

using namespace std::chrono_literals;

// Reads an agent line "<kind> <value> <value>..." into `values`, each by its type (text words,
// numbers); false when the kind differs or a value is missing or not of its type. Words after
// the last value are left.
template <typename... Values>
bool ParseLine(const std::optional<std::string>& line, const std::string& kind,
               Values&... values) {
    if (!line)
        return false;
    std::istringstream in(*line);
    std::string first;
    if (!(in >> first) || first != kind)
        return false;
    return static_cast<bool>((in >> ... >> values));
}

class HostAgent {
  public:
    // With `home` given the agent runs in it and leaves it; else in a fresh one it removes.
    HostAgent(const Daemon& daemon, const std::string& controller, const std::string& home = {})
        : name_(controller) {
        std::signal(SIGPIPE, SIG_IGN);  // an agent that died fails the test, not the runner
        if (home.empty())
            ownHome_.emplace("morvane-agent");
        home_ = ownHome_ ? ownHome_->path() : home;
        EXPECT_TRUE(child_.Start({testsupport::HostAgentProgram()},
                                 {"MORVANE_RADIO_DIR=" + daemon.folder(),
                                  "MORVANE_CONTROLLER=" + controller, "MORVANE_HOME=" + home_}));
    }
    ~HostAgent() {
        if (child_.Write("quit\n"))
            child_.Wait(20s);
    }
    HostAgent(const HostAgent&) = delete;
    HostAgent& operator=(const HostAgent&) = delete;

    // Runs a command; its reply text, or nullopt (with `error` set) for "err" or no reply.
    std::optional<std::string> Try(const std::string& command, std::string* error = nullptr,
                                   std::chrono::milliseconds limit = 60s) {
        if (!child_.Write(command + "\n")) {
            if (error)
                *error = "agent gone";
            return std::nullopt;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto line = Next(deadline);
            if (!line) {
                if (error)
                    *error = "no reply to " + command;
                return std::nullopt;
            }
            if (line->rfind("ev ", 0) == 0) {
                events_.push_back(line->substr(3));
                continue;
            }
            if (*line == "ok" || line->rfind("ok ", 0) == 0)
                return line->size() > 3 ? line->substr(3) : "";
            if (error)
                *error = line->rfind("err ", 0) == 0 ? line->substr(4) : *line;
            return std::nullopt;
        }
    }
    // Runs a command that must succeed; a test failure otherwise.
    std::string Do(const std::string& command, std::chrono::milliseconds limit = 60s) {
        std::string error;
        auto reply = Try(command, &error, limit);
        EXPECT_TRUE(reply) << name_ << ": " << command << ": " << error;
        return reply.value_or("");
    }
    // The first event starting with `prefix`, kept or arriving before the deadline.
    std::optional<std::string> Await(const std::string& prefix,
                                     std::chrono::milliseconds limit = 60s) {
        if (auto e = TakeKept(prefix))
            return e;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (auto line = Next(deadline)) {
            if (line->rfind("ev ", 0) != 0)
                continue;  // a stray reply; commands are synchronous, so none is expected
            std::string e = line->substr(3);
            if (e.rfind(prefix, 0) == 0)
                return e;
            events_.push_back(e);
        }
        ADD_FAILURE() << name_ << ": no event " << prefix;
        return std::nullopt;
    }
    // Removes and returns the kept events that start with `prefix` (no waiting).
    std::vector<std::string> Take(const std::string& prefix) {
        std::vector<std::string> out;
        for (auto it = events_.begin(); it != events_.end();) {
            if (it->rfind(prefix, 0) == 0) {
                out.push_back(*it);
                it = events_.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    // Makes sure every event written before now has been read: a ping's reply comes after them.
    void Drain() { Do("ping"); }
    const std::string& home() const { return home_; }

  private:
    std::optional<std::string> Next(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return child_.ReadLine(left.count() > 0 ? left : 0ms);
    }
    std::optional<std::string> TakeKept(const std::string& prefix) {
        for (auto it = events_.begin(); it != events_.end(); ++it)
            if (it->rfind(prefix, 0) == 0) {
                std::string e = *it;
                events_.erase(it);
                return e;
            }
        return std::nullopt;
    }

    std::string name_;
    std::optional<TempFolder> ownHome_;  // the fresh home it removes, when none was given
    std::string home_;
    testsupport::ChildProcess child_;
    std::deque<std::string> events_;
};

}  // namespace zorian::testing
