#include "stack/obex/obex_pkt.h"

#include <cstring>

#include "stack/gki/gki.h"

namespace {
StackMsgHeader* msg_header(BYTE* buffer) {
    return reinterpret_cast<StackMsgHeader*>(buffer);
}
}  // namespace

BYTE* obex_pkt_get_buffer() {
    auto* buffer = static_cast<BYTE*>(GKI_get_pool_buffer(OBEX_PKT_POOL));
    if (buffer != nullptr) {
        *msg_header(buffer) = {};
        msg_header(buffer)->offset = OBEX_PKT_OFFSET;
    }
    return buffer;
}

BYTE* obex_pkt_from_bytes(const BYTE* bytes, size_t len) {
    BYTE* buffer = obex_pkt_get_buffer();
    if (buffer == nullptr) {
        return nullptr;
    }
    if (len > obex_pkt_capacity(buffer) || len > 0xFFFF) {
        GKI_free_buffer(buffer);
        return nullptr;
    }
    if (len != 0) {
        std::memcpy(obex_pkt_bytes(buffer), bytes, len);
    }
    obex_pkt_set_len(buffer, static_cast<WORD>(len));
    return buffer;
}

BYTE* obex_pkt_bytes(BYTE* buffer) {
    return buffer + sizeof(StackMsgHeader) + msg_header(buffer)->offset;
}

WORD obex_pkt_len(const BYTE* buffer) {
    return reinterpret_cast<const StackMsgHeader*>(buffer)->length;
}

void obex_pkt_set_len(BYTE* buffer, WORD len) {
    msg_header(buffer)->length = len;
}

size_t obex_pkt_capacity(BYTE* buffer) {
    size_t size = GKI_get_buffer_size(buffer);
    size_t start = sizeof(StackMsgHeader) + msg_header(buffer)->offset;
    return size > start ? size - start : 0;
}

void obex_free_pkt_ctx(tOBEX_PKT_CTX* ctx) {
    if (ctx == nullptr) {
        return;
    }
    OBEX_FreeBuf(ctx->time_text.data);
    OBEX_FreeHeaders(ctx->headers);
    OBEX_FreeBuf(ctx->packet);
    *ctx = {};
}
