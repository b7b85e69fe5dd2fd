// What the serial family's tests share: a started host (A) on the in-process radio with B as a
// peer whose RFCOMM ports the test drives with raw requests, the air and the fake clock moved
// on by a pump thread, modem lines the test sets by hand (a pseudo-terminal has none), and a
// scripted modem on a pseudo-terminal linked as one of A's COM ports.
#pragma once

#include "drivers/interface/port_records.h"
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

inline Bytes HandleIn(uint16_t h) {
    return {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
}

// One RFCOMM port of the peer B, driven with raw requests; its results come in on a reader of
// its own.
class PeerPort {
  public:
    explicit PeerPort(zorian::TestRadio& radio, zorian::Controller& b)
        : control_(radio.Open(b)), reader_(radio.Open(b)) {}
    ~PeerPort() {
        if (handle_ && !closed_)
            Close();
        reader_->Close();
        if (thread_.joinable())
            thread_.join();
    }

    // A client port to channel `scn` of `to`; false when the driver refused it.
    bool Connect(const zorian::BdAddr& to, uint8_t scn) { return Open(false, scn, to); }
    // A server port on channel `scn` for any peer.
    bool Listen(uint8_t scn) { return Open(true, scn, zorian::kAnyAddr); }
    // The next connection result (0 up, else down), nullopt when none came in time.
    std::optional<uint32_t> Management() {
        std::unique_lock lk(lock_);
        cv_.wait_for(lk, kDeadline, [&] { return !management_.empty() || ended_; });
        if (management_.empty())
            return std::nullopt;
        const uint32_t code = management_.front();
        management_.pop_front();
        return code;
    }
    bool WriteAll(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            {
                std::lock_guard g(lock_);
                txEmpty_ = false;
            }
            const size_t n = std::min<size_t>(8192, data.size() - done);
            PortWriteHeader head{};
            head.handle = handle_;
            head.length = static_cast<uint32_t>(n);
            Bytes in = zorian::ToBytes(head);
            in.insert(in.end(), data.begin() + done, data.begin() + done + n);
            auto r = control_->Control(IOCTL_PORT_WRITE, in, 2);
            if (!r.ok || r.out.size() != 2)
                return false;
            const size_t taken = zorian::testing::U16At(r.out, 0);
            done += taken;
            if (taken < n) {
                std::unique_lock lk(lock_);
                if (!cv_.wait_for(lk, kDeadline, [&] { return txEmpty_ || ended_; }) || ended_)
                    return false;
            }
        }
        return true;
    }
    // Reads until `want` bytes came, or the deadline.
    std::string Read(size_t want) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (got.size() < want) {
            {
                std::lock_guard g(lock_);
                rxChar_ = false;
            }
            auto r = control_->Control(IOCTL_PORT_READ, HandleIn(handle_),
                                       static_cast<uint32_t>(std::min<size_t>(16384, want - got.size())));
            if (!r.ok)
                break;
            got.append(r.out.begin(), r.out.end());
            if (!r.out.empty())
                continue;
            std::unique_lock lk(lock_);
            if (!cv_.wait_until(lk, deadline, [&] { return rxChar_; }))
                break;
        }
        return got;
    }
    // Raises or drops a line towards the host (PORT_SET_* / PORT_CLR_* codes).
    void Control(uint8_t code) {
        PortByteRequest in{};
        in.handle = handle_;
        in.value = code;
        control_->Control(IOCTL_PORT_CONTROL, zorian::ToBytes(in), 0);
    }
    // The lines the host set on its end (the radio's signal bits: 1 DTR, 2 RTS, 4 RI, 8 DCD).
    uint8_t PeerSignals() {
        auto r = control_->Control(IOCTL_PORT_GET_MODEMSTATUS, HandleIn(handle_), 1);
        return r.ok && r.out.size() == 1 ? r.out[0] : 0xFF;
    }
    void Close() {
        control_->Control(IOCTL_PORT_CLOSE, HandleIn(handle_), 0);
        closed_ = true;
    }

  private:
    bool Open(bool server, uint8_t scn, const zorian::BdAddr& peer) {
        PortOpenRequest in{};
        in.uuid16 = 0x1101;
        in.scn = scn;
        in.isServer = server ? 1 : 0;
        peer.To(in.peer);
        auto r = control_->Control(IOCTL_PORT_OPEN, zorian::ToBytes(in), sizeof(PortOpenReply));
        if (!r.ok || r.out.size() != sizeof(PortOpenReply) || zorian::testing::U16At(r.out, 0))
            return false;
        handle_ = zorian::testing::U16At(r.out, 2);
        PortMaskRequest mask{};
        mask.handle = handle_;
        mask.mask = PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_CONNECT_ERR | PORT_EV_CTS |
                    PORT_EV_DSR;
        control_->Control(IOCTL_PORT_EVENT_MASK, zorian::ToBytes(mask), 0);
        thread_ = std::thread([this] { ReadResults(); });
        return true;
    }
    void ReadResults() {
        for (;;) {
            auto r = reader_->Control(Zorian_IOCTL_PORT_RESULT, HandleIn(handle_), 7);
            std::lock_guard g(lock_);
            if (!r.ok || r.out.size() != 7) {
                ended_ = true;
                cv_.notify_all();
                return;
            }
            if (zorian::testing::U16At(r.out, 4) == handle_) {
                const uint32_t code = zorian::testing::U32At(r.out, 0);
                if (r.out[6]) {
                    management_.push_back(code);
                } else {
                    rxChar_ = rxChar_ || (code & PORT_EV_RXCHAR);
                    txEmpty_ = txEmpty_ || (code & PORT_EV_TXEMPTY);
                }
            }
            cv_.notify_all();
        }
    }

    std::shared_ptr<win32::DeviceConnection> control_;
    std::shared_ptr<win32::DeviceConnection> reader_;
    uint16_t handle_ = 0;
    bool closed_ = false;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<uint32_t> management_;
    bool rxChar_ = false;
    bool txEmpty_ = false;
    bool ended_ = false;
};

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

// Bytes that show a lost, doubled or reordered block.
inline std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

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
