// What end-to-end tests of virtual COM ports share: a home's device installer run for the test,
// a terminal program's end of a COM port, and a megabyte each way between two of them.
#pragma once

#include "drivers/daemon.h"
#include "drivers/host_port.h"
#include "platform/installer_client.h"
#include "support/child_process.h"
#include "support/fd_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace zorian::testing {

using namespace std::chrono_literals;

inline constexpr size_t kMegabyte = 1 << 20;

// The suite's device installer of one home, running for the test.
class Installer {
  public:
    explicit Installer(const std::string& home) : home_(home) {
        EXPECT_TRUE(
            process_.Start({BuildDir() + "/suite/device_installer"}, {"MORVANE_HOME=" + home}));
        EXPECT_EQ(process_.ReadLine(10s).value_or("no line"), "ready");
    }
    ~Installer() {
        process_.Kill(SIGTERM);
        process_.Wait(10s);
    }
    // Sends one request; its 4-byte status (0 success), or -1 when no answer came.
    int64_t Request(uint8_t code) {
        const std::string path = home_ + "/installer/socket";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        uint8_t request[80] = {code};
        uint8_t status[4];
        int64_t result = -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::write(fd, request, sizeof request) == sizeof request &&
            ::recv(fd, status, sizeof status, MSG_WAITALL) == sizeof status)
            result = status[0] | (status[1] << 8) | (status[2] << 16) |
                     (static_cast<int64_t>(status[3]) << 24);
        ::close(fd);
        return result;
    }

  private:
    std::string home_;
    testsupport::ChildProcess process_;
};

// A terminal program's end of a virtual COM port: dev/COMn opened as a program opens it.
class ComPort {
  public:
    explicit ComPort(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << path << ": " << std::strerror(errno);
        termios modes{};
        ::tcgetattr(fd_, &modes);
        ::cfmakeraw(&modes);
        ::tcsetattr(fd_, TCSANOW, &modes);
    }
    ~ComPort() { ::close(fd_); }
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    bool Write(const std::string& data) { return fd_io::WriteAll(fd_, data); }
    // Reads until `want` bytes came or nothing came for a long while.
    std::string Read(size_t want) { return fd_io::ReadUpTo(fd_, want, std::chrono::minutes(1)); }

  private:
    int fd_;
};

// Terminal programs on both ends write a megabyte each at the same time and read the other's:
// both arrive whole and in order.
inline void ExpectMegabyteEachWay(ComPort& first, ComPort& second, uint32_t seed) {
    const std::string toSecond = Pattern(kMegabyte, seed), toFirst = Pattern(kMegabyte, seed + 1);
    std::atomic<bool> sentFirst{false}, sentSecond{false};
    std::thread fromFirst([&] { sentFirst = first.Write(toSecond); });
    std::thread fromSecond([&] { sentSecond = second.Write(toFirst); });
    std::string atSecond;
    std::thread toSecondReader([&] { atSecond = second.Read(kMegabyte); });
    const std::string atFirst = first.Read(kMegabyte);
    toSecondReader.join();
    fromFirst.join();
    fromSecond.join();
    EXPECT_TRUE(sentFirst && sentSecond);
    EXPECT_EQ(atSecond.size(), kMegabyte);
    EXPECT_TRUE(atSecond == toSecond) << "first to second bytes differ";
    EXPECT_EQ(atFirst.size(), kMegabyte);
    EXPECT_TRUE(atFirst == toFirst) << "second to first bytes differ";
}

}  // namespace zorian::testing
