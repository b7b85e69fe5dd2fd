// The OBEX codec on the packets a push is made of: a PUT that fills a 16 KB packet with body,
// encoded, and the same packet decoded.
#include "stack/gki/gki.h"
#include "stack/obex/obex_dec.h"
#include "stack/obex/obex_enc.h"
#include "stack/obex/obex_headers.h"
#include "stack/obex/obex_pkt.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr WORD kPacket = 0x4000;
constexpr tOBEX_LINK kLink{1, 7, kPacket, kPacket};  // with a Connection ID
constexpr DWORD kBody = kPacket - 11;

// One PUT packet of kBody body bytes.
std::vector<BYTE> EncodePut(benchmark::State* state) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags = OBEX_HDR_BODY;
    h->body = OBEX_GetBuf(static_cast<WORD>(kBody));
    h->body_len = kBody;
    std::memset(h->body, 0x5A, kBody);
    tOBEX_PKT_CTX ctx{};
    ctx.opcode = OBEX_REQ_PUT;
    ctx.headers = h;
    if (obex_encode_request(&ctx, kLink) != OBEX_SUCCESS && state)
        state->SkipWithError("encode failed");
    std::vector<BYTE> out;
    if (ctx.packet)
        out.assign(obex_pkt_bytes(ctx.packet),
                   obex_pkt_bytes(ctx.packet) + obex_pkt_len(ctx.packet));
    obex_free_pkt_ctx(&ctx);
    return out;
}

void EncodeFullPut(benchmark::State& state) {
    GKI_initialize();
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodePut(&state));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacket);
}
BENCHMARK(EncodeFullPut);

void DecodeFullPut(benchmark::State& state) {
    GKI_initialize();
    const std::vector<BYTE> packet = EncodePut(&state);
    for (auto _ : state) {
        tOBEX_PKT_CTX ctx{};
        ctx.packet = obex_pkt_from_bytes(packet.data(), packet.size());
        WORD peer = 0;
        if (obex_decode_request(&ctx, &peer) != OBEX_SUCCESS)
            state.SkipWithError("decode failed");
        obex_free_pkt_ctx(&ctx);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacket);
}
BENCHMARK(DecodeFullPut);

}  // namespace

BENCHMARK_MAIN();
