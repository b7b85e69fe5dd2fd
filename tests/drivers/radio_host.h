// The driver's side of a host in tests: one controller's handles, speaking the request records.
#pragma once

#include "drivers/radio/codes.h"
#include "drivers/radio/inprocess.h"
#include "drivers/radio/records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <vector>

namespace zorian::testing {

struct Event {
    uint32_t code = 0;
    Bytes payload;  // from record offset 8
    // A field at a record offset (as the tables give them), little-endian.
    uint32_t U8(size_t off) const { return payload.at(off - 8); }
    uint32_t U16(size_t off) const { return payload.at(off - 8) | (payload.at(off - 7) << 8); }
    uint32_t U32(size_t off) const { return U16(off) | (U16(off + 2) << 16); }
    BdAddr Addr(size_t off) const { return BdAddr::From(payload.data() + off - 8); }
    std::string Text(size_t off, size_t size) const {
        return GetText(payload.data() + off - 8, size);
    }
};

template <typename T>
Bytes Rec(const T& r) {
    return ToBytes(r);
}

inline BdAddr Addr(const char* text) {
    return *BdAddr::Parse(text);
}

class Host {
  public:
    Host(TestRadio& radio, Controller& c) : radio_(radio), c_(c), handle_(radio.Open(c)) {}

    win32::DeviceReply Call(uint32_t code, const Bytes& in = {}, uint32_t cap = 269) {
        return handle_->Control(code, in, cap);
    }
    // The status of a request that answers with the common reply.
    uint16_t Status(uint32_t code, const Bytes& in = {}) {
        auto r = Call(code, in);
        EXPECT_TRUE(r.ok) << std::hex << code;
        EXPECT_EQ(r.out.size(), 269u) << std::hex << code;
        return r.out.size() >= 2 ? static_cast<uint16_t>(r.out[0] | (r.out[1] << 8)) : 0xFFFF;
    }
    void Start() { ASSERT_TRUE(Call(req::kStartStack, {}, 0).ok); }
    // Registers with every event bit set.
    uint32_t Register(uint32_t mask = 0xFFFFFFFEu) {
        auto r = Call(req::kBtmRegister);
        EXPECT_TRUE(r.ok);
        index_ =
            r.out[2] | (r.out[3] << 8) | (r.out[4] << 16) | (static_cast<uint32_t>(r.out[5]) << 24);
        ReadMaskRequest m{};
        m.index.set(index_);
        m.mask.set(mask);
        EXPECT_EQ(Status(req::kBtmSetReadMask, Rec(m)), 0);
        return index_;
    }
    // Events queued for this host's registration, taken without blocking.
    std::vector<Event> Events() {
        return radio_.Locked([&](Radio&) {
            std::vector<Event> out;
            auto& reg = c_.registrations[index_];
            while (reg && !reg->queue.empty()) {
                const Bytes& rec = reg->queue.front();
                Event e;
                e.code = rec[4] | (rec[5] << 8);
                e.payload.assign(rec.begin() + 8, rec.end());
                out.push_back(std::move(e));
                reg->queue.pop_front();
            }
            return out;
        });
    }
    // Events of one code among those queued.
    std::vector<Event> Take(uint32_t code) {
        std::vector<Event> out;
        for (auto& e : Events()) {
            if (e.code == code)
                out.push_back(e);
            else
                pending_.push_back(e);
        }
        return out;
    }
    Controller& controller() { return c_; }
    uint32_t index() const { return index_; }
    std::shared_ptr<win32::DeviceConnection> handle() { return handle_; }

  private:
    TestRadio& radio_;
    Controller& c_;
    std::shared_ptr<win32::DeviceConnection> handle_;
    uint32_t index_ = 0xFFFFFFFF;
    std::vector<Event> pending_;
};

}  // namespace zorian::testing
