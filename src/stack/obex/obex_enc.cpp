#include "stack/obex/obex_enc.h"

#include <cstring>

#include "stack/obex/obex_time.h"
#include "stack/obex/obex_trace.h"

namespace {

// The packet under construction: bytes written so far and the limit it must stay within.
struct PacketWriter {
    BYTE* base;
    size_t len;
    size_t mtu;

    size_t room() const { return mtu > len ? mtu - len : 0; }
    // The sum is taken in full width, so a huge header never wraps into "fits".
    bool fits(size_t n) const {
        if (len + n <= mtu) {
            return true;
        }
        OBEX_TRACE(5, "OBEX TX Buffer Length of %d would exceed Max MTU: %d",
                   static_cast<int>(len + n), static_cast<int>(mtu));
        return false;
    }
    void byte(BYTE b) { base[len++] = b; }
    void be16(WORD v) {
        obex_put_be16(base + len, v);
        len += 2;
    }
    void be32(DWORD v) {
        obex_put_be32(base + len, v);
        len += 4;
    }
    void bytes(const BYTE* p, size_t n) {
        if (n != 0) {
            std::memcpy(base + len, p, n);
            len += n;
        }
    }
    // id and 16-bit total length of a class 0x00 or 0x40 header.
    void prefix(BYTE id, size_t total) {
        byte(id);
        be16(static_cast<WORD>(total));
    }
};

enum class Step { kNext, kStop };

void write_units(PacketWriter& w, const WCHAR* units, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        w.be16(units[i]);
    }
}

// Name or Description: id, length, units big-endian; the buffer goes once sent.
Step put_text(PacketWriter& w, BYTE id, WCHAR*& buf, DWORD& units, DWORD& flags, DWORD bit) {
    const size_t total = 3 + size_t{units} * 2;
    if (!w.fits(total)) {
        return Step::kStop;
    }
    w.prefix(id, total);
    write_units(w, buf, units);
    OBEX_FreeBuf(buf);
    buf = nullptr;
    units = 0;
    flags &= ~bit;
    return Step::kNext;
}

Step put_bytes(PacketWriter& w, BYTE id, BYTE*& buf, DWORD& len, DWORD& flags, DWORD bit) {
    const size_t total = 3 + size_t{len};
    if (!w.fits(total)) {
        return Step::kStop;
    }
    w.prefix(id, total);
    w.bytes(buf, len);
    OBEX_FreeBuf(buf);
    buf = nullptr;
    len = 0;
    flags &= ~bit;
    return Step::kNext;
}

Step put_value(PacketWriter& w, BYTE id, DWORD value, DWORD& flags, DWORD bit) {
    if (!w.fits(5)) {
        return Step::kStop;
    }
    w.byte(id);
    w.be32(value);
    flags &= ~bit;
    return Step::kNext;
}

// Sends as much of a splittable value as the packet holds. Returns kNext when all of it went,
// kStop when a piece (or nothing) went and the rest waits for the next packet.
Step put_split(PacketWriter& w, BYTE id, BYTE piece_id, BYTE*& buf, DWORD& len) {
    if (w.fits(3 + size_t{len})) {
        w.prefix(id, 3 + size_t{len});
        w.bytes(buf, len);
        OBEX_FreeBuf(buf);
        buf = nullptr;
        len = 0;
        return Step::kNext;
    }
    const size_t room = w.room();
    if (room <= 3) {
        return Step::kStop;
    }
    const size_t part = room - 3;
    w.prefix(piece_id, room);
    w.bytes(buf, part);
    std::memmove(buf, buf + part, len - part);
    len -= static_cast<DWORD>(part);
    return Step::kStop;
}

tOBEX_ERRORS put_triplets(PacketWriter& w, BYTE id, tOBEX_TRIPLET* list, DWORD& count, DWORD& flags,
                          DWORD bit, Step* step) {
    if (count > static_cast<DWORD>(OBEX_MAX_TRIPLETS)) {
        return OBEX_ERR_HEADER;
    }
    size_t total = 3;
    for (DWORD i = 0; i < count; ++i) {
        if (list[i].len != 0 && list[i].data == nullptr) {
            return OBEX_ERR_HEADER;
        }
        total += 2 + size_t{list[i].len};
    }
    if (!w.fits(total)) {
        *step = Step::kStop;
        return OBEX_SUCCESS;
    }
    w.prefix(id, total);
    for (DWORD i = 0; i < count; ++i) {
        w.byte(list[i].tag);
        w.byte(list[i].len);
        w.bytes(list[i].data, list[i].len);
        OBEX_FreeBuf(list[i].data);
        list[i] = {};
    }
    count = 0;
    flags &= ~bit;
    *step = Step::kNext;
    return OBEX_SUCCESS;
}

void drop_first(tOBEX_SEQ* list, DWORD& count) {
    for (DWORD i = 1; i < count; ++i) {
        list[i - 1] = list[i];
    }
    list[count - 1] = {};
    --count;
}

size_t user_total(const tOBEX_USER_HDR& u) {
    switch (u.id & OBEX_HI_CLASS_MASK) {
        case OBEX_HI_CLASS_TEXT:
            return 3 + size_t{u.len} * 2;
        case OBEX_HI_CLASS_BYTES:
            return 3 + size_t{u.len};
        case OBEX_HI_CLASS_BYTE1:
            return 2;
        default:
            return 5;
    }
}

tOBEX_ERRORS put_user(PacketWriter& w, tOBEX_HEADERS* r, DWORD& flags, Step* step) {
    if (r->user_count > static_cast<DWORD>(OBEX_MAX_USER_HDRS)) {
        return OBEX_ERR_HEADER;
    }
    while (r->user_count != 0) {
        tOBEX_USER_HDR& u = r->user[0];
        if (!obex_is_user_hi(u.id)) {
            OBEX_TRACE(1, "User Header ID of 0x%X invalid", u.id);
            return OBEX_ERR_HEADER;
        }
        const BYTE cls = u.id & OBEX_HI_CLASS_MASK;
        const bool buffered = cls == OBEX_HI_CLASS_TEXT || cls == OBEX_HI_CLASS_BYTES;
        if (buffered && u.len != 0 && u.data == nullptr) {
            return OBEX_ERR_HEADER;
        }
        const size_t total = user_total(u);
        if (!w.fits(total)) {
            *step = Step::kStop;
            return OBEX_SUCCESS;
        }
        switch (cls) {
            case OBEX_HI_CLASS_TEXT:
                w.prefix(u.id, total);
                write_units(w, reinterpret_cast<const WCHAR*>(u.data), u.len);
                break;
            case OBEX_HI_CLASS_BYTES:
                w.prefix(u.id, total);
                w.bytes(u.data, u.len);
                break;
            case OBEX_HI_CLASS_BYTE1:
                w.byte(u.id);
                w.byte(static_cast<BYTE>(u.value));
                break;
            default:
                w.byte(u.id);
                w.be32(u.value);
                break;
        }
        if (buffered) {
            OBEX_FreeBuf(u.data);
        }
        for (DWORD i = 1; i < r->user_count; ++i) {
            r->user[i - 1] = r->user[i];
        }
        r->user[r->user_count - 1] = {};
        --r->user_count;
    }
    flags &= ~OBEX_HDR_USER;
    *step = Step::kNext;
    return OBEX_SUCCESS;
}

bool missing_buffer(DWORD len, const void* p) {
    return len != 0 && p == nullptr;
}

// Ensures the context holds a record carrying the session's Connection ID.
tOBEX_ERRORS mark_conn_id(tOBEX_PKT_CTX* ctx, const tOBEX_LINK& link) {
    if (!link.uses_conn_id) {
        return OBEX_SUCCESS;
    }
    if (ctx->headers == nullptr) {
        ctx->headers = OBEX_AllocHeaders();
        if (ctx->headers == nullptr) {
            return OBEX_ERR_RESOURCES;
        }
    }
    ctx->headers->flags |= OBEX_HDR_CONN_ID;
    ctx->headers->conn_id = link.conn_id;
    return OBEX_SUCCESS;
}

BYTE* new_tx_packet(tOBEX_PKT_CTX* ctx) {
    // A packet the caller did not release is released here rather than lost.
    OBEX_FreeBuf(ctx->packet);
    ctx->packet = nullptr;
    ctx->leftover = nullptr;
    ctx->leftover_len = 0;
    BYTE* buffer = obex_pkt_get_buffer();
    if (buffer == nullptr) {
        OBEX_TRACE(1, "Cannot allocate Tx packet");
    }
    return buffer;
}

tOBEX_ERRORS fail_packet(tOBEX_PKT_CTX* ctx, tOBEX_ERRORS err) {
    OBEX_FreeBuf(ctx->packet);
    ctx->packet = nullptr;
    ctx->packet_len = 0;
    return err;
}

}  // namespace

WORD obex_effective_mtu(WORD tx_mtu) {
    if (tx_mtu < OBEX_MIN_MTU) {
        return OBEX_MIN_MTU;
    }
    return tx_mtu > OBEX_MAX_MTU ? OBEX_MAX_MTU : tx_mtu;
}

tOBEX_ERRORS obex_encode_headers(tOBEX_PKT_CTX* ctx, const tOBEX_LINK& link) {
    tOBEX_HEADERS* r = ctx->headers;
    if (r == nullptr) {
        return OBEX_SUCCESS;
    }
    if ((r->flags & OBEX_HDR_BODY) && (r->flags & OBEX_HDR_END_BODY)) {
        return OBEX_ERR_HEADER;
    }
    size_t mtu = obex_effective_mtu(link.tx_mtu);
    const size_t capacity = obex_pkt_capacity(ctx->packet);
    if (mtu > capacity) {
        mtu = capacity;
    }
    PacketWriter w{obex_pkt_bytes(ctx->packet), ctx->packet_len, mtu};
    DWORD flags = r->flags & OBEX_HDR_ALL;
    tOBEX_ERRORS err = OBEX_SUCCESS;
    bool sent = false;  // a header other than the Connection ID went into this packet
    Step step = Step::kNext;

    for (int bit = 0; bit < 18 && step == Step::kNext && err == OBEX_SUCCESS; ++bit) {
        const DWORD m = DWORD{1} << bit;
        if (!(flags & m)) {
            continue;
        }
        const size_t before = w.len;
        switch (m) {
            case OBEX_HDR_CONN_ID:
                step = put_value(w, OBEX_HI_CONN_ID, r->conn_id, flags, m);
                break;
            case OBEX_HDR_COUNT:
                step = put_value(w, OBEX_HI_COUNT, r->count, flags, m);
                break;
            case OBEX_HDR_LENGTH:
                step = put_value(w, OBEX_HI_LENGTH, r->length, flags, m);
                break;
            case OBEX_HDR_TIME4:
                step = put_value(w, OBEX_HI_TIME4, r->time, flags, m);
                break;
            case OBEX_HDR_NAME:
                if (missing_buffer(r->name_len, r->name)) {
                    err = OBEX_ERR_HEADER;
                    break;
                }
                step = put_text(w, OBEX_HI_NAME, r->name, r->name_len, flags, m);
                break;
            case OBEX_HDR_DESCR:
                if (missing_buffer(r->descr_len, r->descr)) {
                    err = OBEX_ERR_HEADER;
                    break;
                }
                step = put_text(w, OBEX_HI_DESCR, r->descr, r->descr_len, flags, m);
                break;
            case OBEX_HDR_TYPE:
            case OBEX_HDR_OBJ_CLASS:
            case OBEX_HDR_WHO: {
                const BYTE id = m == OBEX_HDR_TYPE        ? OBEX_HI_TYPE
                                : m == OBEX_HDR_OBJ_CLASS ? OBEX_HI_OBJ_CLASS
                                                          : OBEX_HI_WHO;
                BYTE*& buf = m == OBEX_HDR_TYPE        ? r->type
                             : m == OBEX_HDR_OBJ_CLASS ? r->obj_class
                                                       : r->who;
                DWORD& len = m == OBEX_HDR_TYPE        ? r->type_len
                             : m == OBEX_HDR_OBJ_CLASS ? r->obj_class_len
                                                       : r->who_len;
                if (missing_buffer(len, buf)) {
                    err = OBEX_ERR_HEADER;
                    break;
                }
                step = put_bytes(w, id, buf, len, flags, m);
                break;
            }
            case OBEX_HDR_TIME: {
                const size_t chars =
                    r->time_kind == OBEX_TIME_UTC ? OBEX_ISO8601_UTC_LEN : OBEX_ISO8601_LOCAL_LEN;
                if (!w.fits(3 + chars)) {
                    step = Step::kStop;
                    break;
                }
                OBEX_FreeBuf(ctx->time_text.data);
                ctx->time_text = {};
                if (obex_time_to_iso8601(&ctx->time_text, r->time, r->time_kind) != OBEX_SUCCESS) {
                    OBEX_TRACE(1, "OBEX Error during convert to 8601");
                    flags &= ~m;  // the packet goes without a Time
                    break;
                }
                w.prefix(OBEX_HI_TIME, 3 + ctx->time_text.len);
                w.bytes(ctx->time_text.data, ctx->time_text.len);
                OBEX_FreeBuf(ctx->time_text.data);
                ctx->time_text = {};
                flags &= ~m;
                break;
            }
            case OBEX_HDR_TARGET:
                if (r->target_count > static_cast<DWORD>(OBEX_MAX_TARGETS)) {
                    err = OBEX_ERR_HEADER;
                    break;
                }
                while (r->target_count != 0 && step == Step::kNext) {
                    tOBEX_SEQ& t = r->targets[0];
                    if (missing_buffer(t.len, t.data)) {
                        err = OBEX_ERR_HEADER;
                        break;
                    }
                    if (!w.fits(3 + size_t{t.len})) {
                        step = Step::kStop;
                        break;
                    }
                    w.prefix(OBEX_HI_TARGET, 3 + size_t{t.len});
                    w.bytes(t.data, t.len);
                    OBEX_FreeBuf(t.data);
                    drop_first(r->targets, r->target_count);
                }
                if (r->target_count == 0) {
                    flags &= ~m;
                }
                break;
            case OBEX_HDR_HTTP:
                if (r->http_count > static_cast<DWORD>(OBEX_MAX_HTTP)) {
                    err = OBEX_ERR_HEADER;
                    break;
                }
                while (r->http_count != 0 && step == Step::kNext) {
                    tOBEX_SEQ& h = r->http[0];
                    if (missing_buffer(h.len, h.data)) {
                        err = OBEX_ERR_HEADER;
                        break;
                    }
                    step = put_split(w, OBEX_HI_HTTP, OBEX_HI_HTTP, h.data, h.len);
                    if (step == Step::kNext) {
                        drop_first(r->http, r->http_count);
                    }
                }
                if (r->http_count == 0) {
                    flags &= ~m;
                }
                break;
            case OBEX_HDR_AUTH_RESP:
                err = put_triplets(w, OBEX_HI_AUTH_RESP, r->auth_resp, r->auth_resp_count, flags, m,
                                   &step);
                break;
            case OBEX_HDR_AUTH_CHAL:
                err = put_triplets(w, OBEX_HI_AUTH_CHAL, r->auth_chal, r->auth_chal_count, flags, m,
                                   &step);
                break;
            case OBEX_HDR_APP_PARAMS:
                err = put_triplets(w, OBEX_HI_APP_PARAMS, r->app_params, r->app_param_count, flags,
                                   m, &step);
                break;
            case OBEX_HDR_USER:
                err = put_user(w, r, flags, &step);
                break;
            case OBEX_HDR_BODY:
            case OBEX_HDR_END_BODY: {
                if (missing_buffer(r->body_len, r->body)) {
                    err = OBEX_ERR_HEADER;
                    break;
                }
                // Every piece but the last goes out as Body, even of an End of Body.
                const BYTE id = m == OBEX_HDR_BODY ? OBEX_HI_BODY : OBEX_HI_END_BODY;
                step = put_split(w, id, OBEX_HI_BODY, r->body, r->body_len);
                if (step == Step::kNext) {
                    flags &= ~m;
                }
                break;
            }
            default:
                break;
        }
        if (m != OBEX_HDR_CONN_ID && w.len != before) {
            sent = true;
        }
    }

    r->flags = flags;
    if (err != OBEX_SUCCESS) {
        return err;
    }
    // A header that cannot go even into a packet of its own would stall the exchange for ever.
    if ((flags & ~OBEX_HDR_CONN_ID) != 0 && !sent) {
        OBEX_TRACE(1, "OBEX header of kind %#x does not fit a packet of %d bytes",
                   static_cast<unsigned>(flags & ~OBEX_HDR_CONN_ID), static_cast<int>(mtu));
        return OBEX_ERR_TOO_BIG;
    }
    ctx->packet_len = static_cast<WORD>(w.len);
    obex_pkt_set_len(ctx->packet, ctx->packet_len);
    if (flags == 0) {
        OBEX_FreeHeaders(r);
        ctx->headers = nullptr;
    }
    return OBEX_SUCCESS;
}

tOBEX_ERRORS obex_encode_request(tOBEX_PKT_CTX* ctx, const tOBEX_LINK& link) {
    BYTE* buffer = new_tx_packet(ctx);
    if (buffer == nullptr) {
        return OBEX_ERROR;
    }
    ctx->packet = buffer;
    BYTE* p = obex_pkt_bytes(buffer);
    p[OBEX_OFF_CODE] = static_cast<BYTE>(ctx->opcode | (ctx->final ? OBEX_FINAL_BIT : 0));
    switch (ctx->opcode) {
        case OBEX_REQ_CONNECT:
            p[OBEX_OFF_VERSION] = OBEX_VERSION;
            p[OBEX_OFF_CONN_FLAGS] = 0;
            obex_put_be16(p + OBEX_OFF_MTU, link.local_mtu);
            ctx->packet_len = OBEX_CONNECT_PKT_LEN;
            break;
        case OBEX_REQ_DISCONNECT:
        case OBEX_REQ_PUT:
        case OBEX_REQ_GET:
        case OBEX_REQ_ABORT:
            ctx->packet_len = OBEX_BASE_PKT_LEN;
            break;
        case OBEX_REQ_SETPATH:
            p[OBEX_OFF_SP_FLAGS] = static_cast<BYTE>((ctx->backup ? OBEX_SP_BACKUP : 0) |
                                                     (ctx->no_create ? OBEX_SP_NO_CREATE : 0));
            p[OBEX_OFF_SP_CONSTS] = 0;
            ctx->packet_len = OBEX_SETPATH_PKT_LEN;
            break;
        default:
            OBEX_TRACE(1, "Cannot encode Request packet for type 0x%X", ctx->opcode);
            return fail_packet(ctx, OBEX_ERROR);
    }
    if (ctx->opcode != OBEX_REQ_CONNECT) {
        tOBEX_ERRORS err = mark_conn_id(ctx, link);
        if (err != OBEX_SUCCESS) {
            return fail_packet(ctx, err);
        }
    }
    tOBEX_ERRORS err = obex_encode_headers(ctx, link);
    if (err != OBEX_SUCCESS) {
        return fail_packet(ctx, err);
    }
    obex_put_be16(p + OBEX_OFF_LEN, ctx->packet_len);
    obex_pkt_set_len(buffer, ctx->packet_len);
    if (ctx->headers != nullptr) {
        p[OBEX_OFF_CODE] &= static_cast<BYTE>(~OBEX_FINAL_BIT);
    }
    return OBEX_SUCCESS;
}

tOBEX_ERRORS obex_encode_response(tOBEX_PKT_CTX* ctx, const tOBEX_LINK& link, BYTE answered) {
    BYTE* buffer = new_tx_packet(ctx);
    if (buffer == nullptr) {
        return OBEX_ERROR;
    }
    ctx->packet = buffer;
    BYTE* p = obex_pkt_bytes(buffer);
    const BYTE code = static_cast<BYTE>(ctx->rsp_code & 0x7F);
    p[OBEX_OFF_CODE] = code | OBEX_FINAL_BIT;
    if (answered == OBEX_REQ_CONNECT) {
        p[OBEX_OFF_VERSION] = OBEX_VERSION;
        p[OBEX_OFF_CONN_FLAGS] = 0;
        obex_put_be16(p + OBEX_OFF_MTU, link.local_mtu);
        ctx->packet_len = OBEX_CONNECT_PKT_LEN;
    } else {
        ctx->packet_len = OBEX_BASE_PKT_LEN;
        tOBEX_ERRORS err = mark_conn_id(ctx, link);
        if (err != OBEX_SUCCESS) {
            return fail_packet(ctx, err);
        }
    }
    tOBEX_ERRORS err = obex_encode_headers(ctx, link);
    if (err != OBEX_SUCCESS) {
        return fail_packet(ctx, err);
    }
    obex_put_be16(p + OBEX_OFF_LEN, ctx->packet_len);
    obex_pkt_set_len(buffer, ctx->packet_len);
    // Only a GET can fetch the rest of a response; any other answer is complete as it stands.
    if (ctx->headers != nullptr && code == RSP_OK && answered == OBEX_REQ_GET) {
        p[OBEX_OFF_CODE] = RSP_CONTINUE | OBEX_FINAL_BIT;
    }
    return OBEX_SUCCESS;
}
