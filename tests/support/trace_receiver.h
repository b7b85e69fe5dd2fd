// A receiver of the debug trace for tests: a datagram socket on 127.0.0.1 at a free port, with
// the trace pointed at it (MORVANE_TRACE_PORT) for as long as the receiver lives.
#pragma once

#include "win32/registry.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

class TraceReceiver {
  public:
    TraceReceiver() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd_, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        setenv("MORVANE_TRACE_PORT", std::to_string(ntohs(addr.sin_port)).c_str(), 1);
    }
    ~TraceReceiver() {
        unsetenv("MORVANE_TRACE_PORT");
        if (fd_ >= 0)
            close(fd_);
    }
    TraceReceiver(const TraceReceiver&) = delete;
    TraceReceiver& operator=(const TraceReceiver&) = delete;

    // The registry value that sends the trace to an IPv4 address (host order).
    static void SetLogIpAddr(DWORD address) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kelvorn\\BTConfig\\Debug", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        RegSetValueExA(key, "LogIpAddr", 0, REG_DWORD, reinterpret_cast<BYTE*>(&address), 4);
        RegCloseKey(key);
    }
    static void SendToLoopback() { SetLogIpAddr(0x7F000001); }

    // The next datagram, empty when none came within `waitMs`. Loopback delivery is done by the
    // time the sender's sendto returns, so the wait only matters when something is wrong.
    std::vector<BYTE> Receive(int waitMs = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1)
            return {};
        std::vector<BYTE> datagram(70000);
        ssize_t n = recv(fd_, datagram.data(), datagram.size(), 0);
        datagram.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return datagram;
    }
    bool NothingArrived() {
        BYTE b;
        return recv(fd_, &b, 1, MSG_DONTWAIT) < 0;
    }

  private:
    int fd_ = -1;
};
