// A `zorianctl bridge ...` for a test: a child process against the test's zoriand, ready once it
// printed its "bridging" line, ended with SIGTERM. Also the loopback TCP ends a test plays.
#pragma once

#include "drivers/daemon.h"
#include "support/child_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <signal.h>
#include <string>
#include <vector>

namespace zorian::testing {

class BridgeProcess {
  public:
    // Starts `zorianctl --socket <daemon's> bridge <words...>` and waits for its ready line;
    // false when it ended or said nothing in time.
    bool Start(const Daemon& daemon, const std::vector<std::string>& words) {
        return Start(daemon.socket(), words);
    }
    // The same against the zoriand listening on socketPath.
    bool Start(const std::string& socketPath, const std::vector<std::string>& words) {
        return StartWith({}, socketPath, words);
    }

  private:
    bool StartWith(std::vector<std::string> argv, const std::string& socketPath,
                   const std::vector<std::string>& words) {
        argv.insert(argv.end(), {BuildDir() + "/drivers/zorianctl", "--socket", socketPath,
                                 "bridge"});
        argv.insert(argv.end(), words.begin(), words.end());
        if (!child_.Start(argv))
            return false;
        auto line = child_.ReadLine(std::chrono::seconds(20));
        if (!line || line->rfind("bridging", 0) != 0)
            return false;
        line_ = *line;
        std::smatch m;
        if (std::regex_search(line_, m, std::regex("127\\.0\\.0\\.1:([0-9]+)")))
            tcpPort_ = static_cast<uint16_t>(std::stoi(m[1]));
        if (std::regex_search(line_, m, std::regex("channel ([0-9]+)")))
            channel_ = static_cast<uint8_t>(std::stoi(m[1]));
        return true;
    }

  public:
    // The same with the bridge's standard error joined to its standard output, so that the
    // lines it logs come through NextLine after the ready line.
    bool StartLogged(const Daemon& daemon, const std::vector<std::string>& words) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
        return StartWith(argv, daemon.socket(), words);
    }
    // The next line it printed (nullopt when none came in time).
    std::optional<std::string> NextLine() { return child_.ReadLine(std::chrono::seconds(20)); }
    // SIGTERM, then the exit code (nullopt when it did not end in time).
    std::optional<int> Stop() {
        child_.Kill(SIGTERM);
        return child_.Wait(std::chrono::seconds(20));
    }
    // Sends a signal (SIGSTOP and SIGCONT hold the bridge still while the radio moves on).
    void Signal(int signal) { child_.Kill(signal); }
    // The exit code once it ends by itself (nullopt when it did not in time).
    std::optional<int> Wait() { return child_.Wait(std::chrono::seconds(20)); }
    const std::string& line() const { return line_; }
    uint16_t tcpPort() const { return tcpPort_; }
    uint8_t channel() const { return channel_; }

  private:
    testsupport::ChildProcess child_;
    std::string line_;
    uint16_t tcpPort_ = 0;
    uint8_t channel_ = 0;
};

inline sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A connected TCP socket to 127.0.0.1:port, or -1.
inline int ConnectTcp(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// A listening TCP socket on 127.0.0.1 with a port of the kernel's choice, or -1.
inline int ListenTcp(uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Accepts one connection within the deadline, or -1.
inline int AcceptTcp(int listener, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// True when the peer resets the connection (a refusal) within the deadline, with nothing to
// read first; a plain end of stream is not a reset.
inline bool TcpResets(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) < 0 && errno == ECONNRESET;
}

// Reads until `want` bytes came, the peer ended, or the deadline passed; `ended` tells whether
// the peer's end was seen.
inline std::string ReadTcp(int fd, size_t want, bool* ended = nullptr,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string got;
    if (ended)
        *ended = false;
    while (got.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
            break;
        char buf[16384];
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - got.size()), 0);
        if (n <= 0) {
            if (ended)
                *ended = true;
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// True when the peer ends the connection (EOF or reset) within the deadline, with nothing
// more to read first.
inline bool TcpEnds(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    bool ended = false;
    const std::string extra = ReadTcp(fd, 1, &ended, timeout);
    return ended && extra.empty();
}

inline bool SendTcp(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace zorian::testing
