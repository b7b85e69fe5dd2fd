// A host's RFCOMM port driven with the driver's raw records, on the daemon or the in-process
// radio, and a byte pattern that shows a lost, doubled or reordered block.
#pragma once

#include "drivers/radio/bytes.h"
#include "drivers/radio_host.h"

#include "drivers/interface/port_records.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zorian::testing {

inline constexpr auto kPortDeadline = std::chrono::seconds(30);

inline Bytes HandleIn(uint16_t h) {
    return {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
}

// One RFCOMM port of the host, driven with raw records; its results come in on a reader thread
// of its own handle.
class HostPort {
  public:
    using Opener = std::function<std::shared_ptr<win32::DeviceConnection>()>;
    // The port's two handles (requests, and its results' reader) come from `open`.
    explicit HostPort(const Opener& open) : control_(open()), reader_(open()) {}
    ~HostPort() {
        if (handle_ && !closed_)
            Close();
        reader_->Close();
        if (thread_.joinable())
            thread_.join();
    }

    // A server port on channel for any peer, or a client port to peer's channel.
    void Open(bool server, uint8_t channel, const BdAddr& peer = kAnyAddr,
              uint32_t events = PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_CONNECT_ERR) {
        PortOpenRequest in{};
        in.scn = channel;
        in.isServer = server ? 1 : 0;
        peer.To(in.peer);
        auto r = control_->Control(IOCTL_PORT_OPEN, ToBytes(in), sizeof(PortOpenReply));
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.out.size(), sizeof(PortOpenReply));
        ASSERT_EQ(U16At(r.out, 0), 0);
        handle_ = U16At(r.out, 2);
        PortMaskRequest mask{};
        mask.handle = handle_;
        mask.mask = events;
        ASSERT_TRUE(control_->Control(IOCTL_PORT_EVENT_MASK, ToBytes(mask), 0).ok);
        thread_ = std::thread([this] { ReadResults(); });
    }

    // The next connection result (0 up, 15 failed, 21 closed, 22 link lost), nullopt when none
    // came in time.
    std::optional<uint32_t> Management() {
        std::unique_lock lk(lock_);
        cv_.wait_for(lk, kPortDeadline, [&] { return !management_.empty() || ended_; });
        if (management_.empty())
            return std::nullopt;
        const uint32_t code = management_.front();
        management_.pop_front();
        return code;
    }

    // Writes all of data, waiting for the transmit-empty event whenever the port took less.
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
            Bytes in = ToBytes(head);
            in.insert(in.end(), data.begin() + done, data.begin() + done + n);
            auto r = control_->Control(IOCTL_PORT_WRITE, in, 2);
            if (!r.ok || r.out.size() != 2 || U16At(r.out, 0) > n)
                return false;
            const size_t taken = U16At(r.out, 0);
            done += taken;
            if (taken < n) {
                std::unique_lock lk(lock_);
                if (!cv_.wait_for(lk, kPortDeadline, [&] { return txEmpty_ || ended_; }) || ended_)
                    return false;
            }
        }
        return true;
    }

    // Reads until `want` bytes came (or the deadline), waiting for data events in between.
    std::string Read(size_t want) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + kPortDeadline;
        while (got.size() < want) {
            {
                std::lock_guard g(lock_);
                rxChar_ = false;
            }
            auto r = control_->Control(
                IOCTL_PORT_READ, HandleIn(handle_),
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

    // Binds the port to virtual COM port `number` of its host.
    void AssignCom(uint8_t number) {
        PortByteRequest in{};
        in.handle = handle_;
        in.value = number;
        ASSERT_TRUE(control_->Control(IOCTL_PORT_ASSIGN_COM, ToBytes(in), 0).ok);
    }

    // Raises or drops one of the port's own modem signals (PORT_SET_* or PORT_CLR_*).
    void Control(uint8_t code) {
        PortByteRequest in{};
        in.handle = handle_;
        in.value = code;
        ASSERT_TRUE(control_->Control(IOCTL_PORT_CONTROL, ToBytes(in), 0).ok);
    }

    // The modem signals the peer set (DTR 1, RTS 2, RI 4, CD 8).
    uint8_t PeerSignals() {
        auto r = control_->Control(IOCTL_PORT_GET_MODEMSTATUS, HandleIn(handle_), 1);
        EXPECT_TRUE(r.ok && r.out.size() == 1);
        return r.out.empty() ? 0 : r.out[0];
    }

    // Every event bit the port reported so far.
    uint32_t Events() {
        std::lock_guard g(lock_);
        return events_;
    }
    // Waits until the port reported all of `bits`.
    bool AwaitEvents(uint32_t bits) {
        std::unique_lock lk(lock_);
        return cv_.wait_for(lk, kPortDeadline, [&] { return (events_ & bits) == bits; });
    }

    void Close() {
        EXPECT_TRUE(control_->Control(IOCTL_PORT_CLOSE, HandleIn(handle_), 0).ok);
        closed_ = true;
    }
    uint16_t handle() const { return handle_; }

  private:
    void ReadResults() {
        for (;;) {
            auto r = reader_->Control(Zorian_IOCTL_PORT_RESULT, HandleIn(handle_), 7);
            std::lock_guard g(lock_);
            if (!r.ok || r.out.size() != 7) {
                ended_ = true;
                cv_.notify_all();
                return;
            }
            if (U16At(r.out, 4) == handle_) {
                const uint32_t code = U32At(r.out, 0);
                if (r.out[6]) {
                    management_.push_back(code);
                } else {
                    events_ |= code;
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
    uint32_t events_ = 0;
    bool rxChar_ = false;
    bool txEmpty_ = false;
    bool ended_ = false;
};

// Bytes that show a lost, doubled or reordered block: a different sequence per seed.
inline std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

}  // namespace zorian::testing
