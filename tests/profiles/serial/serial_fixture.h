// What the serial family's tests share: a started host (A) on the in-process radio with B as a
// peer whose RFCOMM ports the test drives with raw requests (HostPort), the air and the fake clock moved
// on by a pump thread, modem lines the test sets by hand (a pseudo-terminal has none), and a
// scripted modem on a pseudo-terminal linked as one of A's COM ports.
#pragma once

#include "drivers/host_port.h"
#include "profiles/serial/modem_lines.h"
#include "support/service_harness.h"
#include "win32/home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace serial_test {

using namespace std::chrono_literals;
inline constexpr auto kDeadline = std::chrono::seconds(20);

// Modem lines a test sets: the inputs it raises and drops, the outputs the bridge drove.
struct FakeLines {
    std::atomic<int> inputs{0};
    std::atomic<int> outputs{0};

    void Install() {
        SetModemLinesFactory([this](int) { return std::make_unique<Lines>(*this); });
    }
    static void Uninstall() { SetModemLinesFactory(nullptr); }

    struct Lines : ModemLines {
        explicit Lines(FakeLines& f) : f_(f) {}
        bool Read(int* bits) override {
            *bits = f_.inputs;
            return true;
        }
        void Set(int bit, bool on) override {
            if (on)
                f_.outputs |= bit;
            else
                f_.outputs &= ~bit;
        }
        FakeLines& f_;
    };
};

// One RFCOMM port of the peer B, driven with raw requests.
using PeerPort = zorian::testing::HostPort;
inline PeerPort::Opener PeerOf(zorian::TestRadio& radio, zorian::Controller& b) {
    return [&radio, &b] { return radio.Open(b); };
}

// A modem on a pseudo-terminal linked as "<MORVANE_HOME>/dev/COM<port>": it answers each AT
// command line with "OK" ("CONNECT 57600" for a dial command) and keeps every other byte it
// receives once it is connected.
class ScriptedModem {
  public:
    explicit ScriptedModem(int port) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        grantpt(master_);
        unlockpt(master_);
        const std::string dev = MorvaneHomeDir() + "/dev";
        std::filesystem::create_directories(dev);
        link_ = dev + "/COM" + std::to_string(port);
        std::filesystem::remove(link_);
        std::filesystem::create_symlink(ptsname(master_), link_);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedModem() {
        stop_ = true;
        thread_.join();
        close(master_);
        std::filesystem::remove(link_);
    }
    // Sends bytes to whoever has the port open.
    void Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(1ms);
        }
    }
    // Waits until `want` bytes of data came after the connection, and takes them.
    std::string TakeData(size_t want) {
        std::unique_lock lk(lock_);
        cv_.wait_for(lk, kDeadline, [&] { return data_.size() >= want; });
        std::string out = data_;
        data_.clear();
        return out;
    }
    bool Connected() {
        std::lock_guard g(lock_);
        return connected_;
    }

  private:
    void Run() {
        std::string line;
        char buf[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN))
                continue;
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                continue;
            std::lock_guard g(lock_);
            for (ssize_t i = 0; i < n; ++i) {
                if (connected_) {
                    data_.push_back(buf[i]);
                    continue;
                }
                if (buf[i] != '\r') {
                    line.push_back(buf[i]);
                    continue;
                }
                const bool dial = line.rfind("ATD", 0) == 0;
                const std::string answer = dial ? "\r\nCONNECT 57600\r\n" : "\r\nOK\r\n";
                line.clear();
                if (write(master_, answer.data(), answer.size()) < 0)
                    ADD_FAILURE() << "modem answer not written";
                connected_ = connected_ || dial;
            }
            cv_.notify_all();
        }
    }

    int master_ = -1;
    std::string link_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::string data_;
    bool connected_ = false;
};

using zorian::testing::Pattern;

// A started host whose air and clock a pump thread moves on while the test runs.
class SerialHostTest : public comif_test::ComIfTest {
  protected:
    void SetUp() override {
        ComIfTest::SetUp();
        ResetServiceCodBitCounts();
        Up();
        pump_ = std::thread([this] {
            while (!stopPump_) {
                radio.Advance(5);
                if (clock.TimedWaiters() > 0)
                    clock.Advance(10);
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    void TearDown() override {
        stopPump_ = true;
        pump_.join();
        FakeLines::Uninstall();
        ComIfTest::TearDown();
    }

    std::atomic<bool> stopPump_{false};
    std::thread pump_;
};

}  // namespace serial_test
