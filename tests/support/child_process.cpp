#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace testsupport {

ChildProcess::~ChildProcess() {
    if (in_ >= 0)
        close(in_);
    if (out_ >= 0)
        close(out_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env) {
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0)
        return false;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return false;
    }
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        envStrings.emplace_back(*e);
    for (const std::string& extra : env) {
        std::string name = extra.substr(0, extra.find('='));
        std::erase_if(envStrings,
                      [&](const std::string& s) { return s.rfind(name + "=", 0) == 0; });
        envStrings.push_back(extra);
    }
    std::vector<char*> envp, args;
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (std::string& s : argCopy)
        args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    int r = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    close(outPipe[1]);
    if (r != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        pid_ = -1;
        return false;
    }
    in_ = inPipe[1];
    out_ = outPipe[0];
    return true;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        if (eof_ || out_ < 0)
            return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char buf[512];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            eof_ = true;
        else
            buffer_.append(buf, static_cast<size_t>(n));
    }
}

std::string ChildProcess::ReadAll(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string all;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto line = ReadLine(left.count() > 0 ? left : std::chrono::milliseconds(0));
        if (!line)
            break;
        all += *line + "\n";
    }
    return all + buffer_;
}

bool ChildProcess::Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        if (in_ < 0)
            return false;
        ssize_t n = write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void ChildProcess::CloseStdin() {
    if (in_ >= 0)
        close(in_);
    in_ = -1;
}

void ChildProcess::Kill(int signal) {
    if (pid_ > 0)
        kill(pid_, signal);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        // A child's end cannot be polled for here without a SIGCHLD handler; check often.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool StopChild(pid_t pid, std::chrono::milliseconds grace) {
    if (pid <= 0)
        return false;
    // Readable once the child has ended: the wait below wakes at its end, not at a poll.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    constexpr auto kResend = std::chrono::milliseconds(100);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    bool ended = false;
    for (;;) {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            ended = true;  // reaped here, or not a child to reap
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        kill(pid, SIGTERM);
        // Without a pidfd (an old kernel) the wait is the whole slice.
        pollfd p{pidfd, POLLIN, 0};
        poll(&p, pidfd >= 0 ? 1 : 0, static_cast<int>(std::min(left, kResend).count()));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (pidfd >= 0)
        close(pidfd);
    return ended;
}

std::optional<int> RunProgram(const std::vector<std::string>& argv, std::string* output,
                              std::chrono::milliseconds timeout,
                              const std::vector<std::string>& env) {
    ChildProcess child;
    if (!child.Start(argv, env))
        return std::nullopt;
    child.CloseStdin();
    std::string out = child.ReadAll(timeout);
    if (output)
        *output = out;
    return child.Wait(timeout);
}

}  // namespace testsupport
