// Virtual COM ports between two host processes on one zoriand, each host with its own home and
// device installer: B listens and A connects on RFCOMM, each binds its port to COM3 of its own
// home, and a terminal program (the test) on A's dev/COM3 talks to the one on B's dev/COM3: a
// megabyte each way arrives intact. Closing B's port ends A's with "closed".
#include "e2e/agent_client.h"

#include "support/child_process.h"
#include "support/temp_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace zorian::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kAddrA[] = "00:00:00:0a:0a:0a";
constexpr char kAddrB[] = "00:00:00:0b:0b:0b";
constexpr size_t kMegabyte = 1 << 20;
constexpr uint8_t kMorePorts = 159;  // the installer makes COM3 and COM4 in a fresh home

std::string BuildDir() {
    const char* d = std::getenv("MORVANE_BUILD_DIR");
    return d ? d : ".";
}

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

    bool Write(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads until `want` bytes came or nothing came for a long while.
    std::string Read(size_t want) {
        std::string got, buffer(65536, '\0');
        while (got.size() < want) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0)
                break;
            const ssize_t n =
                ::read(fd_, buffer.data(), std::min(buffer.size(), want - got.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got.append(buffer.data(), static_cast<size_t>(n));
        }
        return got;
    }

  private:
    int fd_;
};

std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

TEST(ComportE2e, TerminalProgramsOnTwoHostsTalkThroughTheirComPorts) {
    Daemon daemon{{"--acl-idle-ms", "600000"}};
    ASSERT_EQ(daemon.Ctl({"create", kAddrA, "Host A", "000104"}), 0);
    ASSERT_EQ(daemon.Ctl({"create", kAddrB, "Host B", "5a020c"}), 0);
    TempFolder homeA{"morvane-com-a"}, homeB{"morvane-com-b"};
    Installer installerA(homeA.path()), installerB(homeB.path());
    ASSERT_EQ(installerA.Request(kMorePorts), 0);
    ASSERT_EQ(installerB.Request(kMorePorts), 0);
    HostAgent a(daemon, kAddrA, homeA.path()), b(daemon, kAddrB, homeB.path());
    a.Do("start");
    b.Do("start");

    const std::string scn = b.Do("rfcomm-alloc Serial Port");
    const std::string server = b.Do("rfcomm-listen " + scn);
    EXPECT_EQ(b.Do("rfcomm-com " + server + " 3"), "bound");
    const std::string client = a.Do("rfcomm-connect " + std::string(kAddrB) + " " + scn);
    EXPECT_EQ(a.Do("rfcomm-com " + client + " 3"), "bound");
    ASSERT_EQ(a.Await("rfcomm-mgmt " + client, 60s).value_or(""), "rfcomm-mgmt " + client + " 0");
    ASSERT_EQ(b.Await("rfcomm-mgmt " + server, 60s).value_or(""), "rfcomm-mgmt " + server + " 0");

    ComPort comA(homeA.path() + "/dev/COM3"), comB(homeB.path() + "/dev/COM3");
    const std::string up = Pattern(kMegabyte, 5), down = Pattern(kMegabyte, 6);
    std::atomic<bool> upSent{false}, downSent{false};
    std::thread fromA([&] { upSent = comA.Write(up); });
    std::thread fromB([&] { downSent = comB.Write(down); });
    std::string atB;
    std::thread toB([&] { atB = comB.Read(kMegabyte); });
    const std::string atA = comA.Read(kMegabyte);
    toB.join();
    fromA.join();
    fromB.join();
    EXPECT_TRUE(upSent && downSent);
    EXPECT_EQ(atB.size(), kMegabyte);
    EXPECT_TRUE(atB == up) << "A to B bytes differ";
    EXPECT_EQ(atA.size(), kMegabyte);
    EXPECT_TRUE(atA == down) << "B to A bytes differ";

    b.Do("rfcomm-close " + server);
    EXPECT_EQ(a.Await("rfcomm-mgmt " + client, 60s).value_or(""), "rfcomm-mgmt " + client + " 21");
}

}  // namespace
}  // namespace zorian::testing
