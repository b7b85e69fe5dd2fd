// libFuzzer target for the OBEX decoder. The first input byte picks how the rest is read: as a
// request, as a response (with or without a CONNECT outstanding), or as a bare run of headers.
// Whatever decodes is encoded again at a peer size the selector picks, and every packet that
// comes out must decode in turn. Every GKI buffer must be back in its pool after each input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "stack/gki/gki.h"
#include "stack/obex/obex_dec.h"
#include "stack/obex/obex_enc.h"
#include "stack/obex/obex_pkt.h"

namespace {

uint16_t g_free_at_start[GKI_NUM_FIXED_POOLS];

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "obex_dec_fuzz: %s\n", what);
    std::abort();
}

constexpr WORD kPeerSizes[] = {0, 255, 256, 0x400, 0x1000, 0x4000, 0xFFFF, 300};

// Encodes what was decoded until nothing is left and decodes each packet produced.
void reencode(tOBEX_HEADERS* decoded, WORD tx_mtu) {
    decoded->flags &= ~OBEX_HDR_TIME4;  // as delivered to users: the Time goes in text form
    tOBEX_PKT_CTX tx{};
    tx.opcode = OBEX_REQ_PUT;
    tx.final = 1;
    tx.headers = decoded;
    const tOBEX_LINK link{0, 0, tx_mtu, 0x4000};
    for (int packets = 0; packets < 1000; ++packets) {
        tOBEX_ERRORS err = obex_encode_request(&tx, link);
        if (err == OBEX_ERR_TOO_BIG || err == OBEX_ERR_RESOURCES || err == OBEX_ERROR) {
            break;
        }
        if (err != OBEX_SUCCESS) {
            fail("a decoded record does not encode");
        }
        if (obex_pkt_len(tx.packet) > obex_effective_mtu(tx_mtu)) {
            fail("a packet exceeds the peer's size");
        }
        tOBEX_PKT_CTX rx{};
        rx.packet = tx.packet;
        tx.packet = nullptr;
        WORD peer = 0;
        err = obex_decode_request(&rx, &peer);
        if (err != OBEX_SUCCESS && err != OBEX_ERR_RESOURCES) {
            fail("an encoded packet does not decode");
        }
        obex_free_pkt_ctx(&rx);
        if (tx.headers == nullptr) {
            break;
        }
    }
    obex_free_pkt_ctx(&tx);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    GKI_initialize();
    GKI_set_exception_hook([](uint16_t code, const char* text) {
        std::fprintf(stderr, "GKI exception %#x: %s\n", code, text);
        std::abort();
    });
    for (uint8_t pool = 0; pool < GKI_NUM_FIXED_POOLS; ++pool) {
        g_free_at_start[pool] = GKI_pool_free_count(pool);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t selector = data[0];
    const uint8_t* bytes = data + 1;
    const size_t len = size - 1;
    tOBEX_PKT_CTX ctx{};
    tOBEX_ERRORS err = OBEX_ERROR;
    switch (selector & 3) {
        case 0:
        case 1:
        case 2: {
            ctx.packet = obex_pkt_from_bytes(bytes, len);
            if (ctx.packet == nullptr) {
                return 0;
            }
            WORD peer = 0;
            BOOLEAN is_connect = 0;
            err = (selector & 3) == 0
                      ? obex_decode_request(&ctx, &peer)
                      : obex_decode_response(&ctx, &peer, (selector & 3) == 2, &is_connect);
            if (err == OBEX_SUCCESS && peer != 0 && (peer < 255 || peer > 0x4000)) {
                fail("peer size outside 255 to 0x4000");
            }
            break;
        }
        default: {
            // The bare header run is handed over in a heap block of exactly its size, so that
            // the sanitizer sees any read past it.
            ctx.headers = OBEX_AllocHeaders();
            if (ctx.headers == nullptr) {
                return 0;
            }
            uint8_t* exact = static_cast<uint8_t*>(std::malloc(len ? len : 1));
            for (size_t i = 0; i < len; ++i) {
                exact[i] = bytes[i];
            }
            err = obex_decode_header_bytes(exact, len, ctx.headers);
            std::free(exact);
            break;
        }
    }
    if (err == OBEX_SUCCESS && ctx.headers != nullptr) {
        tOBEX_HEADERS* decoded = ctx.headers;
        ctx.headers = nullptr;
        reencode(decoded, kPeerSizes[(selector >> 2) & 7]);
    }
    obex_free_pkt_ctx(&ctx);
    for (uint8_t pool = 0; pool < GKI_NUM_FIXED_POOLS; ++pool) {
        if (GKI_pool_free_count(pool) != g_free_at_start[pool]) {
            fail("a GKI buffer was not given back");
        }
    }
    return 0;
}
