// The driver's side of a host in tests: handles on one controller speaking the request records,
// and a reader thread that collects the host's BTM events as the real reader would.
#pragma once

#include "drivers/radio/codes.h"
#include "drivers/radio/inprocess.h"
#include "drivers/interface/btm_records.h"
#include "drivers/interface/driver_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zorian::testing {

struct Event {
    uint32_t code = 0;
    Bytes payload;  // from record offset 8
    // Fields at record offsets (as the event tables give them), little-endian.
    uint32_t U8(size_t off) const { return payload.at(off - 8); }
    uint32_t U16(size_t off) const { return payload.at(off - 8) | (payload.at(off - 7) << 8); }
    uint32_t U32(size_t off) const { return U16(off) | (U16(off + 2) << 16); }
    BdAddr Addr(size_t off) const { return BdAddr::From(payload.data() + off - 8); }
    std::string Text(size_t off, size_t size) const {
        return GetText(payload.data() + off - 8, size);
    }
    Bytes Slice(size_t off, size_t size) const {
        return Bytes(payload.begin() + static_cast<ptrdiff_t>(off - 8),
                     payload.begin() + static_cast<ptrdiff_t>(off - 8 + size));
    }
};

template <typename T>
Bytes Rec(const T& r) {
    return ToBytes(r);
}
inline Bytes U32Bytes(uint32_t v) {
    return Rec(v);
}
inline BdAddr Addr(const char* text) {
    return *BdAddr::Parse(text);
}
inline Bytes AddrBytes(const BdAddr& a) {
    return Bytes(a.b.begin(), a.b.end());
}
inline uint32_t U32At(const Bytes& b, size_t off) {
    return b.at(off) | (b.at(off + 1) << 8) | (b.at(off + 2) << 16) |
           (static_cast<uint32_t>(b.at(off + 3)) << 24);
}
inline uint16_t U16At(const Bytes& b, size_t off) {
    return static_cast<uint16_t>(b.at(off) | (b.at(off + 1) << 8));
}
inline uint16_t StatusOf(const win32::DeviceReply& r) {
    return r.out.size() >= 2 ? static_cast<uint16_t>(r.out[0] | (r.out[1] << 8)) : 0xFFFF;
}

class Host {
  public:
    using Opener = std::function<std::shared_ptr<win32::DeviceConnection>()>;
    explicit Host(Opener open) : open_(std::move(open)), handle_(open_()) {}
    Host(TestRadio& radio, Controller& c) : Host([&radio, &c] { return radio.Open(c); }) {}
    ~Host() { StopReader(); }

    win32::DeviceReply Call(uint32_t code, const Bytes& in = {}, uint32_t cap = 269) {
        return handle_->Control(code, in, cap);
    }
    // The status of a request that answers with the common 269-byte reply.
    uint16_t Status(uint32_t code, const Bytes& in = {}) {
        auto r = Call(code, in);
        EXPECT_TRUE(r.ok) << std::hex << code;
        EXPECT_EQ(r.out.size(), 269u) << std::hex << code;
        return StatusOf(r);
    }
    void Start() { ASSERT_TRUE(Call(IOCTL_STACK_START, {}, 0).ok); }
    // Registers, sets the mask (every event by default) and starts the reader.
    uint32_t Register(uint32_t mask = 0xFFFFFFFEu) {
        auto r = Call(IOCTL_BTM_REGISTER);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(StatusOf(r), 0);
        index_ =
            r.out[2] | (r.out[3] << 8) | (r.out[4] << 16) | (static_cast<uint32_t>(r.out[5]) << 24);
        SetMask(mask);
        reader_ = open_();
        thread_ = std::thread([this] { ReadLoop(); });
        return index_;
    }
    void SetMask(uint32_t mask) {
        BtmReadMaskRequest m{};
        m.index = index_;
        m.mask = mask;
        EXPECT_EQ(Status(IOCTL_BTM_SET_READ_MASK, Rec(m)), 0);
    }
    // Waits (real time, bounded) for the next event of that code and takes it.
    std::optional<Event> Await(uint32_t code,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lk(lock_);
        std::optional<Event> found;
        cv_.wait_for(lk, timeout, [&] {
            for (auto it = unseen_.begin(); it != unseen_.end(); ++it) {
                if (it->code != code)
                    continue;
                found = std::move(*it);
                unseen_.erase(it);
                return true;
            }
            return ended_;
        });
        return found;
    }
    // Every event of that code received so far, taken.
    std::vector<Event> Take(uint32_t code) {
        std::lock_guard g(lock_);
        std::vector<Event> out;
        for (auto it = unseen_.begin(); it != unseen_.end();) {
            if (it->code == code) {
                out.push_back(std::move(*it));
                it = unseen_.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    // Codes of the events received and not taken, in order.
    std::vector<uint32_t> Codes() {
        std::lock_guard g(lock_);
        std::vector<uint32_t> out;
        for (auto& e : unseen_)
            out.push_back(e.code);
        return out;
    }
    // Waits until the reader ended (its read answered with no bytes or refused).
    bool AwaitReaderEnd(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lk(lock_);
        return cv_.wait_for(lk, timeout, [&] { return ended_; });
    }
    uint32_t index() const { return index_; }

  private:
    void ReadLoop() {
        for (;;) {
            auto r = reader_->Control(IOCTL_BTM_READ, U32Bytes(index_), sizeof(BtmEvent));
            std::lock_guard g(lock_);
            if (!r.ok || r.out.size() != sizeof(BtmEvent)) {
                ended_ = true;
                cv_.notify_all();
                return;
            }
            Event e;
            e.code = r.out[4] | (r.out[5] << 8);
            e.payload.assign(r.out.begin() + 8, r.out.end());
            unseen_.push_back(std::move(e));
            cv_.notify_all();
        }
    }
    void StopReader() {
        if (reader_)
            reader_->Close();
        if (thread_.joinable())
            thread_.join();
    }

    Opener open_;
    std::shared_ptr<win32::DeviceConnection> handle_;
    std::shared_ptr<win32::DeviceConnection> reader_;
    std::thread thread_;
    uint32_t index_ = 0xFFFFFFFF;
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<Event> unseen_;
    bool ended_ = false;
};

// Two hosts on one radio, both started and registered before each test: A ("Host A") and the
// peer B, whose name and class of device the test chooses. ia and ib are their registrations.
struct TwoHostFixture : ::testing::Test {
    explicit TwoHostFixture(const char* peerName, uint32_t peerClass)
        : b(radio.AddController("00:00:00:00:00:0b", peerName, peerClass)) {}

    TestRadio radio;
    Controller& a = radio.AddController("00:00:00:00:00:0a", "Host A", 0x000104);
    Controller& b;
    Host hostA{radio, a};
    Host hostB{radio, b};
    uint32_t ia = 0, ib = 0;

    void SetUp() override {
        hostA.Start();
        hostB.Start();
        ia = hostA.Register();
        ib = hostB.Register();
    }
};

// In-process: waits until every event queued for the host's registration on c has been read
// and the reader waits again, so that "no such event" can be checked without a clock.
inline void Settle(TestRadio& radio, Controller& c, uint32_t index) {
    ASSERT_TRUE(radio.WaitFor([&](Radio&) {
        auto& reg = c.registrations[index];
        return !reg || (reg->queue.empty() && reg->read.has_value());
    }));
}

}  // namespace zorian::testing
