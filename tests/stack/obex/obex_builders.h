// Named builders for OBEX header records and packets, shared by the codec tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "stack/gki/gki.h"
#include "stack/obex/obex_dec.h"
#include "stack/obex/obex_enc.h"
#include "stack/obex/obex_headers.h"
#include "stack/obex/obex_pkt.h"

namespace obex_test {

// Every codec test runs on fresh GKI pools and must give back every buffer it took, without a
// GKI error along the way: a leaked or doubly freed header buffer fails the test.
class ObexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_initialize();
        errors() = 0;
        GKI_set_exception_hook([](uint16_t, const char*) { ++errors(); });
        for (uint8_t pool = 0; pool < GKI_NUM_FIXED_POOLS; ++pool) {
            free_at_start_[pool] = GKI_pool_free_count(pool);
        }
    }
    void TearDown() override {
        GKI_set_exception_hook(nullptr);
        EXPECT_EQ(errors(), 0) << "GKI reported errors";
        for (uint8_t pool = 0; pool < GKI_NUM_FIXED_POOLS; ++pool) {
            EXPECT_EQ(GKI_pool_free_count(pool), free_at_start_[pool]) << "pool " << int(pool);
        }
    }
    static int& errors() {
        static int count = 0;
        return count;
    }

  private:
    std::array<uint16_t, GKI_NUM_FIXED_POOLS> free_at_start_{};
};

using Bytes = std::vector<BYTE>;

inline BYTE* buf_of(const Bytes& b) {
    BYTE* p = OBEX_GetBuf(static_cast<WORD>(b.size() + 1));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(p, b.data(), b.size());
    p[b.size()] = 0;
    return p;
}

inline Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A text as a NUL-terminated buffer of units; *units counts the NUL.
inline WCHAR* units_of(const std::u16string& s, DWORD* units) {
    *units = static_cast<DWORD>(s.size() + 1);
    auto* p = reinterpret_cast<WCHAR*>(OBEX_GetBuf(static_cast<WORD>(*units * 2)));
    for (size_t i = 0; i < s.size(); ++i) {
        p[i] = s[i];
    }
    p[s.size()] = 0;
    return p;
}

inline std::u16string text_of(const WCHAR* p, DWORD units) {
    std::u16string s(p, p + units);
    if (!s.empty() && s.back() == 0) {
        s.pop_back();
    }
    return s;
}

// Owns a record for the length of a test.
struct Record {
    tOBEX_HEADERS* r = OBEX_AllocHeaders();
    Record() = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() { OBEX_FreeHeaders(r); }
    tOBEX_HEADERS* release() {
        tOBEX_HEADERS* p = r;
        r = nullptr;
        return p;
    }
    tOBEX_HEADERS* operator->() { return r; }

    Record& name(const std::u16string& s) {
        r->name = units_of(s, &r->name_len);
        r->flags |= OBEX_HDR_NAME;
        return *this;
    }
    Record& descr(const std::u16string& s) {
        r->descr = units_of(s, &r->descr_len);
        r->flags |= OBEX_HDR_DESCR;
        return *this;
    }
    Record& type(const std::string& s, bool with_nul = true) {
        Bytes b = bytes_of(s);
        if (with_nul) {
            b.push_back(0);
        }
        r->type = buf_of(b);
        r->type_len = static_cast<DWORD>(b.size());
        r->flags |= OBEX_HDR_TYPE;
        return *this;
    }
    Record& body(const Bytes& b, bool end = false) {
        r->body = b.empty() ? nullptr : buf_of(b);
        r->body_len = static_cast<DWORD>(b.size());
        r->flags |= end ? OBEX_HDR_END_BODY : OBEX_HDR_BODY;
        return *this;
    }
    Record& target(const Bytes& b) {
        r->targets[r->target_count++] = {static_cast<DWORD>(b.size()), buf_of(b)};
        r->flags |= OBEX_HDR_TARGET;
        return *this;
    }
    Record& who(const Bytes& b) {
        r->who = buf_of(b);
        r->who_len = static_cast<DWORD>(b.size());
        r->flags |= OBEX_HDR_WHO;
        return *this;
    }
    Record& length(DWORD v) {
        r->length = v;
        r->flags |= OBEX_HDR_LENGTH;
        return *this;
    }
    Record& count(DWORD v) {
        r->count = v;
        r->flags |= OBEX_HDR_COUNT;
        return *this;
    }
};

// Copies the packet of a context into a byte vector.
inline Bytes packet_bytes(tOBEX_PKT_CTX& ctx) {
    const BYTE* p = obex_pkt_bytes(ctx.packet);
    return Bytes(p, p + obex_pkt_len(ctx.packet));
}

// A receive context holding the given bytes as a whole packet.
struct RxPacket {
    tOBEX_PKT_CTX ctx{};
    explicit RxPacket(const Bytes& b) { ctx.packet = obex_pkt_from_bytes(b.data(), b.size()); }
    ~RxPacket() { obex_free_pkt_ctx(&ctx); }
    tOBEX_HEADERS* h() { return ctx.headers; }
};

// Encodes every packet of a request until no headers are left; stops after max packets.
inline std::vector<Bytes> encode_all_requests(tOBEX_PKT_CTX& ctx, const tOBEX_LINK& link,
                                              tOBEX_ERRORS* err, size_t max = 1000) {
    std::vector<Bytes> out;
    *err = OBEX_SUCCESS;
    do {
        *err = obex_encode_request(&ctx, link);
        if (*err != OBEX_SUCCESS) {
            break;
        }
        out.push_back(packet_bytes(ctx));
    } while (ctx.headers != nullptr && out.size() < max);
    return out;
}

}  // namespace obex_test
