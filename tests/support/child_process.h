// A child process for tests: started with an argument vector (never a shell), with its
// standard input and output on pipes, read and waited for with deadlines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();  // kills and reaps a child that is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // `env` entries ("NAME=value") are added to this process's environment for the child.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    // The next line of standard output without its newline; nullopt at the deadline or the end.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Everything up to the end of standard output (or the deadline).
    std::string ReadAll(std::chrono::milliseconds timeout);
    // Writes all of `text` to standard input; false once the child no longer reads it.
    bool Write(const std::string& text);
    void CloseStdin();
    void Kill(int signal);
    // The exit code (128 + n when killed by signal n), or nullopt at the deadline.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool eof_ = false;
};

// Ends a child of this process and reaps it: SIGTERM, sent again while the child lives, then
// SIGKILL once `grace` has passed. A daemon whose signal handler only sets a flag, read by its
// loop before the loop goes to sleep, misses a SIGTERM that lands between the two and sleeps on
// (without a timer, for good); the next SIGTERM wakes it. True when it ended within `grace`.
bool StopChild(pid_t pid, std::chrono::milliseconds grace);

// Runs a program to its end; its output and exit code (nullopt at the deadline).
std::optional<int> RunProgram(const std::vector<std::string>& argv, std::string* output,
                              std::chrono::milliseconds timeout,
                              const std::vector<std::string>& env = {});

}  // namespace testsupport
