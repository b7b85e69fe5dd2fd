// Network namespaces standing for hosts, for the tests and the benchmark of PAN links: a
// process parked in a namespace of its own, programs run inside it by argument vector, and a
// TCP transfer between two of them measured in this process (sockets made inside a namespace
// stay in it, whatever thread uses them later).
#pragma once

#include "support/child_process.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pan_testing {

struct Namespace {
    testsupport::ChildProcess holder;
    // Starts the holder and waits (bounded) until it is inside its namespace.
    bool Start() {
        if (!holder.Start({"unshare", "-n", "sleep", "600"}))
            return false;
        for (int i = 0; i < 250; ++i) {
            if (Run({"true"}) == 0 && Inode() != SelfInode())
                return Run({"ip", "link", "set", "lo", "up"}) == 0;
            ::usleep(20000);
        }
        return false;
    }
    pid_t pid() const { return holder.pid(); }
    int Run(std::vector<std::string> argv, std::string* out = nullptr) const {
        std::vector<std::string> full{"nsenter", "-t", std::to_string(pid()), "-n"};
        full.insert(full.end(), argv.begin(), argv.end());
        std::string ignored;
        return testsupport::RunProgram(full, out ? out : &ignored, std::chrono::seconds(60))
            .value_or(-1);
    }
    std::string Path() const { return "/proc/" + std::to_string(pid()) + "/ns/net"; }

  private:
    static std::string Link(const std::string& path) {
        char buf[64] = {};
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    std::string Inode() const { return Link(Path()); }
    static std::string SelfInode() { return Link("/proc/self/ns/net"); }
};

inline bool HasProgram(const char* name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (::access((std::string(dir) + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Runs f on a thread inside the namespace; f's sockets stay there.
template <typename F>
auto InNamespace(const Namespace& ns, F f) {
    decltype(f()) result{};
    std::thread t([&] {
        const int fd = ::open(ns.Path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        ::close(fd);
        result = f();
    });
    t.join();
    return result;
}

// Sends `bytes` of a counting pattern from `from` to a listener of `to` at `toAddress` over
// TCP; the MB/s of the whole transfer (connect to the last byte read), or nothing when it
// could not be made or what arrived was not what was sent.
inline std::optional<double> TcpTransfer(const Namespace& from, const Namespace& to,
                                         const char* toAddress, size_t bytes) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, toAddress, &addr.sin_addr) != 1)
        return std::nullopt;
    const int listener = InNamespace(to, [&] {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t len = sizeof addr;
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(s, 1) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len)) {
            if (s >= 0)
                ::close(s);
            return -1;
        }
        return s;
    });
    if (listener < 0)
        return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    const int sender = InNamespace(from, [&] {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    });
    const int receiver = sender >= 0 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    ::close(listener);
    if (sender < 0 || receiver < 0) {
        if (sender >= 0)
            ::close(sender);
        return std::nullopt;
    }
    // Byte k of the stream is k % 251: each read and write is one slice of this pattern.
    constexpr size_t kChunk = 65536, kPeriod = 251;
    std::vector<uint8_t> pattern(kChunk + kPeriod);
    for (size_t k = 0; k < pattern.size(); ++k)
        pattern[k] = static_cast<uint8_t>(k % kPeriod);
    std::atomic<bool> intact{true};
    size_t received = 0;
    std::thread reader([&] {
        std::vector<uint8_t> buf(kChunk);
        ssize_t n;
        while ((n = ::read(receiver, buf.data(), buf.size())) > 0) {
            if (std::memcmp(buf.data(), pattern.data() + received % kPeriod,
                            static_cast<size_t>(n)) != 0)
                intact = false;
            received += static_cast<size_t>(n);
        }
    });
    for (size_t sent = 0; sent < bytes;) {
        const size_t n = std::min(kChunk, bytes - sent);
        const ssize_t w = ::write(sender, pattern.data() + sent % kPeriod, n);
        if (w <= 0)
            break;
        sent += static_cast<size_t>(w);
    }
    ::shutdown(sender, SHUT_WR);
    reader.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(sender);
    ::close(receiver);
    if (received != bytes || !intact)
        return std::nullopt;
    return bytes / 1e6 / seconds;
}

}  // namespace pan_testing
