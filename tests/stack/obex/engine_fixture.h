// The OBEX engine on a running BTU task over a fake port layer. Tests play the peer: they feed
// bytes into a port (split as they like), read what the engine wrote (each write capped as they
// like), raise port events, and move time by ticks.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "stack/btu/btu.h"
#include "stack/gki/gki.h"
#include "stack/obex/obex_capi.h"
#include "stack/obex/obex_headers.h"
#include "stack/obex/obex_sapi.h"
#include "stack/obex/obex_util.h"
#include "stack/rfcomm/port.h"
#include "win32/clock.h"

namespace obex_engine_test {

using Bytes = std::vector<BYTE>;

struct FakePort {
    BYTE scn = 0;
    BYTE is_server = 0;
    std::array<BYTE, 6> peer{};
    std::deque<BYTE> rx;
    Bytes tx;
    void (*callback)(DWORD, WORD) = nullptr;
    DWORD mask = 0;
    bool open = true;
};

struct FakePorts {
    std::map<WORD, FakePort> ports;
    WORD next_handle = 1;
    size_t read_chunk = 0;  // 0: a read takes all it is offered
    size_t write_cap = 0;   // 0: a write takes everything
    bool fail_create = false;
    bool fail_write = false;
    std::array<BYTE, 6> peer_of_server{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
    std::vector<WORD> removed;

    static FakePorts*& current() {
        static FakePorts* p = nullptr;
        return p;
    }
    static FakePort* find(WORD h) {
        auto it = current()->ports.find(h);
        return it == current()->ports.end() || !it->second.open ? nullptr : &it->second;
    }

    static int create(WORD, BYTE scn, BYTE is_server, WORD, const BYTE* peer, WORD* handle,
                      void (*)(DWORD, WORD)) {
        FakePorts& f = *current();
        if (f.fail_create) {
            return 1;
        }
        WORD h = f.next_handle++;
        FakePort p;
        p.scn = scn;
        p.is_server = is_server;
        std::memcpy(p.peer.data(), is_server ? f.peer_of_server.data() : peer, 6);
        f.ports[h] = p;
        *handle = h;
        return 0;
    }
    static int remove(WORD h) {
        FakePort* p = find(h);
        if (p == nullptr) {
            return 9;
        }
        p->open = false;
        current()->removed.push_back(h);
        return 0;
    }
    static int set_callback(WORD h, void (*cb)(DWORD, WORD)) {
        if (FakePort* p = find(h)) {
            p->callback = cb;
        }
        return 0;
    }
    static int set_mask(WORD h, DWORD mask) {
        if (FakePort* p = find(h)) {
            p->mask = mask;
        }
        return 0;
    }
    static int read(WORD h, BYTE* buffer, WORD max, WORD* count) {
        *count = 0;
        FakePort* p = find(h);
        if (p == nullptr) {
            return 1;
        }
        size_t n = std::min<size_t>(max, p->rx.size());
        if (current()->read_chunk != 0) {
            n = std::min(n, current()->read_chunk);
        }
        for (size_t i = 0; i < n; ++i) {
            buffer[i] = p->rx.front();
            p->rx.pop_front();
        }
        *count = static_cast<WORD>(n);
        return 0;
    }
    static int write(WORD h, const BYTE* data, WORD len, WORD* written) {
        *written = 0;
        FakePort* p = find(h);
        if (p == nullptr || current()->fail_write) {
            return 1;
        }
        size_t n = len;
        if (current()->write_cap != 0) {
            n = std::min(n, current()->write_cap);
        }
        p->tx.insert(p->tx.end(), data, data + n);
        *written = static_cast<WORD>(n);
        return 0;
    }
    static int clear_error(WORD, WORD*, BYTE*) { return 0; }
    static int check(WORD h, BYTE* peer, WORD* mtu) {
        if (FakePort* p = find(h)) {
            std::memcpy(peer, p->peer.data(), 6);
            *mtu = 0;
            return 0;
        }
        return 1;
    }
    static const ObexPortOps* ops() {
        static const ObexPortOps o = {create, remove, set_callback, set_mask,
                                      read,   write,  clear_error,  check};
        return &o;
    }
};

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        win32::SetClock(&clock_);
        GKI_initialize();
        gki_errors() = 0;
        GKI_set_exception_hook([](uint16_t, const char*) { ++gki_errors(); });
        FakePorts::current() = &ports_;
        OBEX_SetPortOps(FakePorts::ops());
        BTU_LayerHooks() = BtuLayerHooks{};
        OBEX_RegisterLayerHooks();
        ASSERT_EQ(BTU_StartTask(nullptr), 0);
        ASSERT_TRUE(clock_.AwaitTimedWaiters(1));
        clock_.Advance(1000);
        BTU_WaitIdle();
        for (uint8_t pool = 0; pool < GKI_NUM_FIXED_POOLS; ++pool) {
            free_at_start_[pool] = GKI_pool_free_count(pool);
        }
    }
    void TearDown() override {
        BTU_StopTask();
        OBEX_Init();  // closes what is left and frees its buffers
        BTU_LayerHooks() = BtuLayerHooks{};
        OBEX_SetPortOps(nullptr);
        FakePorts::current() = nullptr;
        GKI_set_exception_hook(nullptr);
        win32::SetClock(nullptr);
        EXPECT_EQ(gki_errors(), 0) << "GKI reported errors (double free, overrun)";
    }

    static int& gki_errors() {
        static int n = 0;
        return n;
    }

    // Every buffer the engine took has gone back.
    void ExpectPoolsBack() {
        for (uint8_t pool = 0; pool < GKI_NUM_FIXED_POOLS; ++pool) {
            EXPECT_EQ(GKI_pool_free_count(pool), free_at_start_[pool]) << "pool " << int(pool);
        }
    }

    static void Settle() { BTU_WaitIdle(); }
    static void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            GKI_tick();
            BTU_WaitIdle();
        }
    }

    void Event(WORD h, DWORD events) {
        FakePort* p = FakePorts::find(h);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->callback, nullptr);
        p->callback(events, h);
        Settle();
    }
    void Feed(WORD h, const Bytes& bytes) {
        FakePort* p = FakePorts::find(h);
        ASSERT_NE(p, nullptr);
        p->rx.insert(p->rx.end(), bytes.begin(), bytes.end());
        Event(h, PORT_EV_RXCHAR);
    }
    Bytes TakeTx(WORD h) {
        auto it = ports_.ports.find(h);
        if (it == ports_.ports.end()) {
            return {};
        }
        return std::exchange(it->second.tx, {});
    }
    bool IsOpen(WORD h) { return FakePorts::find(h) != nullptr; }

    win32::FakeClock clock_;
    FakePorts ports_;

  private:
    std::array<uint16_t, GKI_NUM_FIXED_POOLS> free_at_start_{};
};

// Packet builders: a packet is its code, its length and then what follows.
inline Bytes Packet(BYTE code, const Bytes& rest) {
    Bytes p{code, 0, 0};
    p.insert(p.end(), rest.begin(), rest.end());
    p[1] = static_cast<BYTE>(p.size() >> 8);
    p[2] = static_cast<BYTE>(p.size());
    return p;
}
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes ConnectFields(WORD mtu) {
    return {0x10, 0x00, static_cast<BYTE>(mtu >> 8), static_cast<BYTE>(mtu)};
}
inline Bytes HConnId(DWORD id) {
    return {0xCB, static_cast<BYTE>(id >> 24), static_cast<BYTE>(id >> 16),
            static_cast<BYTE>(id >> 8), static_cast<BYTE>(id)};
}
inline Bytes HSeq(BYTE id, const Bytes& value) {
    const size_t len = value.size() + 3;
    Bytes h{id, static_cast<BYTE>(len >> 8), static_cast<BYTE>(len)};
    return h + value;
}
inline Bytes HBody(const Bytes& v) {
    return HSeq(0x48, v);
}
inline Bytes HEndBody(const Bytes& v) {
    return HSeq(0x49, v);
}
inline Bytes HTarget(const Bytes& v) {
    return HSeq(0x46, v);
}
inline Bytes HWho(const Bytes& v) {
    return HSeq(0x4A, v);
}
inline Bytes HName(const std::string& ascii) {
    Bytes units;
    for (char c : ascii) {
        units.push_back(0);
        units.push_back(static_cast<BYTE>(c));
    }
    units.push_back(0);
    units.push_back(0);
    return HSeq(0x01, units);
}
inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The value of the first header with this id in the header part of a packet (after `skip`
// fixed bytes); empty when absent.
inline bool FindHeader(const Bytes& packet, size_t skip, BYTE id, Bytes* value) {
    size_t at = skip;
    while (at < packet.size()) {
        const BYTE hi = packet[at];
        size_t len;
        switch (hi & 0xC0) {
            case 0x80:
                len = 2;
                break;
            case 0xC0:
                len = 5;
                break;
            default:
                if (at + 3 > packet.size()) {
                    return false;
                }
                len = (packet[at + 1] << 8) | packet[at + 2];
                break;
        }
        if (hi == id) {
            size_t start = (hi & 0xC0) == 0x80 ? at + 1 : (hi & 0xC0) == 0xC0 ? at + 1 : at + 3;
            *value = Bytes(packet.begin() + start, packet.begin() + at + len);
            return true;
        }
        at += len;
    }
    return false;
}

// Splits a byte stream into packets by their length fields.
inline std::vector<Bytes> SplitPackets(const Bytes& stream) {
    std::vector<Bytes> out;
    size_t at = 0;
    while (at + 3 <= stream.size()) {
        size_t len = (stream[at + 1] << 8) | stream[at + 2];
        if (len < 3 || at + len > stream.size()) {
            break;
        }
        out.emplace_back(stream.begin() + at, stream.begin() + at + len);
        at += len;
    }
    return out;
}

inline BYTE* Buf(const Bytes& b) {
    BYTE* p = OBEX_GetBuf(static_cast<WORD>(b.size()));
    std::memcpy(p, b.data(), b.size());
    return p;
}

}  // namespace obex_engine_test
