#include "stack/obex/obex_dec.h"

#include <cstring>

#include "stack/obex/obex_time.h"
#include "stack/obex/obex_trace.h"

namespace {

#define OBEX_NO_STORAGE()                                                                    \
    OBEX_TRACE(1, "OBEX ERROR! %s: %d: Unable to allocate Storage", "stack\\obex\\obex_dec", \
               __LINE__)

// Makes sure the context holds a cleared record.
tOBEX_HEADERS* cleared_record(tOBEX_PKT_CTX* ctx) {
    if (ctx->headers == nullptr) {
        ctx->headers = OBEX_AllocHeaders();
    } else {
        OBEX_RemoveHeaders(ctx->headers, OBEX_HDR_ALL, TRUE);
        *ctx->headers = {};
    }
    return ctx->headers;
}

// The received bytes of the context's packet; false when the buffer cannot hold what its
// header claims.
bool received_bytes(tOBEX_PKT_CTX* ctx, const BYTE** bytes, size_t* len) {
    if (ctx->packet == nullptr) {
        return false;
    }
    *len = obex_pkt_len(ctx->packet);
    if (*len > obex_pkt_capacity(ctx->packet)) {
        return false;
    }
    *bytes = obex_pkt_bytes(ctx->packet);
    return true;
}

WORD clamp_peer_mtu(WORD mtu) {
    if (mtu > OBEX_MAX_MTU) {
        return OBEX_MAX_MTU;
    }
    return mtu < OBEX_MIN_MTU ? OBEX_MIN_MTU : mtu;
}

// A value of n bytes in a new buffer followed by a NUL byte; no buffer for an empty value.
bool bytes_value(const BYTE* v, size_t n, BYTE** out) {
    *out = nullptr;
    if (n == 0) {
        return true;
    }
    *out = OBEX_GetBuf(static_cast<WORD>(n + 1));
    if (*out == nullptr) {
        OBEX_NO_STORAGE();
        return false;
    }
    std::memcpy(*out, v, n);
    (*out)[n] = 0;
    return true;
}

// A text value (n even) as host-order units in a new buffer that always ends in a NUL unit.
// *units counts the units up to and including that NUL: the peer's own NUL when it sent one,
// else the one added here.
bool text_value(const BYTE* v, size_t n, WCHAR** out, DWORD* units) {
    *out = nullptr;
    *units = 0;
    if (n == 0) {
        return true;
    }
    const size_t count = n / 2;
    auto* buf = reinterpret_cast<WCHAR*>(OBEX_GetBuf(static_cast<WORD>(n + 2)));
    if (buf == nullptr) {
        OBEX_NO_STORAGE();
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        buf[i] = static_cast<WCHAR>(obex_get_be16(v + 2 * i));
    }
    buf[count] = 0;
    *out = buf;
    *units = static_cast<DWORD>(buf[count - 1] == 0 ? count : count + 1);
    return true;
}

bool append_seq(tOBEX_SEQ* list, DWORD* count, int max, const BYTE* v, size_t n) {
    if (*count >= static_cast<DWORD>(max)) {
        return true;  // further entries are dropped
    }
    tOBEX_SEQ& e = list[*count];
    if (!bytes_value(v, n, &e.data)) {
        return false;
    }
    e.len = static_cast<DWORD>(n);
    ++*count;
    return true;
}

// A further Body or End of Body in the same packet continues the first.
bool append_body(tOBEX_HEADERS* r, const BYTE* v, size_t n) {
    if (n == 0) {
        return true;
    }
    const size_t total = size_t{r->body_len} + n;
    BYTE* joined = OBEX_GetBuf(total + 1 > 0xFFFF ? 0 : static_cast<WORD>(total + 1));
    if (joined == nullptr) {
        OBEX_NO_STORAGE();
        return false;
    }
    if (r->body_len != 0) {
        std::memcpy(joined, r->body, r->body_len);
    }
    std::memcpy(joined + r->body_len, v, n);
    joined[total] = 0;
    OBEX_FreeBuf(r->body);
    r->body = joined;
    r->body_len = static_cast<DWORD>(total);
    return true;
}

tOBEX_ERRORS store_time_text(tOBEX_HEADERS* r, const BYTE* v, size_t n) {
    char text[32];
    DWORD seconds = 0;
    BYTE kind = OBEX_TIME_NONE;
    bool ok = n != 0 && n < sizeof(text);
    if (ok) {
        std::memcpy(text, v, n);
        text[n] = '\0';
        ok = obex_iso8601_to_time(text, &seconds, &kind) == OBEX_SUCCESS;
    }
    if (!ok) {
        OBEX_TRACE(2, "OBEX ERROR Failed in convert from 8601");
        return OBEX_SUCCESS;  // the Time is left out; the rest of the packet still counts
    }
    r->flags |= OBEX_HDR_TIME;
    r->time = seconds;
    r->time_kind = kind;
    return OBEX_SUCCESS;
}

tOBEX_ERRORS store_user(tOBEX_HEADERS* r, BYTE id, const BYTE* v, size_t n) {
    if (r->user_count >= static_cast<DWORD>(OBEX_MAX_USER_HDRS)) {
        return OBEX_SUCCESS;
    }
    tOBEX_USER_HDR& u = r->user[r->user_count];
    u = {};
    u.id = id;
    switch (id & OBEX_HI_CLASS_MASK) {
        case OBEX_HI_CLASS_TEXT: {
            DWORD units;
            if (!text_value(v, n, reinterpret_cast<WCHAR**>(&u.data), &units)) {
                return OBEX_ERR_RESOURCES;
            }
            u.len = static_cast<WORD>(units);
            break;
        }
        case OBEX_HI_CLASS_BYTES:
            if (!bytes_value(v, n, &u.data)) {
                return OBEX_ERR_RESOURCES;
            }
            u.len = static_cast<WORD>(n);
            break;
        case OBEX_HI_CLASS_BYTE1:
            u.len = 1;
            u.value = v[0];
            break;
        default:
            u.len = 4;
            u.value = obex_get_be32(v);
            break;
    }
    ++r->user_count;
    r->flags |= OBEX_HDR_USER;
    return OBEX_SUCCESS;
}

// Stores one header whose value v of n bytes lies wholly inside the packet.
tOBEX_ERRORS store_header(tOBEX_HEADERS* r, BYTE id, const BYTE* v, size_t n) {
    const DWORD f = r->flags;
    switch (id) {
        case OBEX_HI_NAME:
            if (!(f & OBEX_HDR_NAME)) {
                if (!text_value(v, n, &r->name, &r->name_len)) {
                    return OBEX_ERR_RESOURCES;
                }
                r->flags |= OBEX_HDR_NAME;
            }
            return OBEX_SUCCESS;
        case OBEX_HI_DESCR:
            if (!(f & OBEX_HDR_DESCR)) {
                if (!text_value(v, n, &r->descr, &r->descr_len)) {
                    return OBEX_ERR_RESOURCES;
                }
                r->flags |= OBEX_HDR_DESCR;
            }
            return OBEX_SUCCESS;
        case OBEX_HI_TYPE:
        case OBEX_HI_OBJ_CLASS:
        case OBEX_HI_WHO: {
            const DWORD bit = id == OBEX_HI_TYPE        ? OBEX_HDR_TYPE
                              : id == OBEX_HI_OBJ_CLASS ? OBEX_HDR_OBJ_CLASS
                                                        : OBEX_HDR_WHO;
            BYTE** buf = id == OBEX_HI_TYPE        ? &r->type
                         : id == OBEX_HI_OBJ_CLASS ? &r->obj_class
                                                   : &r->who;
            DWORD* len = id == OBEX_HI_TYPE        ? &r->type_len
                         : id == OBEX_HI_OBJ_CLASS ? &r->obj_class_len
                                                   : &r->who_len;
            if (!(f & bit)) {
                if (!bytes_value(v, n, buf)) {
                    return OBEX_ERR_RESOURCES;
                }
                *len = static_cast<DWORD>(n);
                r->flags |= bit;
            }
            return OBEX_SUCCESS;
        }
        case OBEX_HI_COUNT:
        case OBEX_HI_LENGTH:
        case OBEX_HI_CONN_ID: {
            const DWORD bit = id == OBEX_HI_COUNT    ? OBEX_HDR_COUNT
                              : id == OBEX_HI_LENGTH ? OBEX_HDR_LENGTH
                                                     : OBEX_HDR_CONN_ID;
            DWORD* value = id == OBEX_HI_COUNT    ? &r->count
                           : id == OBEX_HI_LENGTH ? &r->length
                                                  : &r->conn_id;
            if (!(f & bit)) {
                *value = obex_get_be32(v);
                r->flags |= bit;
            }
            return OBEX_SUCCESS;
        }
        case OBEX_HI_TIME:
            if (f & (OBEX_HDR_TIME | OBEX_HDR_TIME4)) {
                return OBEX_SUCCESS;
            }
            return store_time_text(r, v, n);
        case OBEX_HI_TIME4:
            if (!(f & (OBEX_HDR_TIME | OBEX_HDR_TIME4))) {
                r->flags |= OBEX_HDR_TIME | OBEX_HDR_TIME4;
                r->time = obex_get_be32(v);
                r->time_kind = OBEX_TIME_LOCAL;
            }
            return OBEX_SUCCESS;
        case OBEX_HI_TARGET:
            if (!append_seq(r->targets, &r->target_count, OBEX_MAX_TARGETS, v, n)) {
                return OBEX_ERR_RESOURCES;
            }
            r->flags |= OBEX_HDR_TARGET;
            return OBEX_SUCCESS;
        case OBEX_HI_HTTP:
            if (!append_seq(r->http, &r->http_count, OBEX_MAX_HTTP, v, n)) {
                return OBEX_ERR_RESOURCES;
            }
            r->flags |= OBEX_HDR_HTTP;
            return OBEX_SUCCESS;
        case OBEX_HI_BODY:
        case OBEX_HI_END_BODY: {
            const DWORD bit = id == OBEX_HI_BODY ? OBEX_HDR_BODY : OBEX_HDR_END_BODY;
            if (!(f & (OBEX_HDR_BODY | OBEX_HDR_END_BODY))) {
                if (!bytes_value(v, n, &r->body)) {
                    return OBEX_ERR_RESOURCES;
                }
                r->body_len = static_cast<DWORD>(n);
                r->flags |= bit;
                return OBEX_SUCCESS;
            }
            if (!append_body(r, v, n)) {
                return OBEX_ERR_RESOURCES;
            }
            // The object ends with this packet when any of its pieces was an End of Body.
            if (bit == OBEX_HDR_END_BODY) {
                r->flags = (r->flags & ~OBEX_HDR_BODY) | OBEX_HDR_END_BODY;
            }
            return OBEX_SUCCESS;
        }
        case OBEX_HI_APP_PARAMS:
        case OBEX_HI_AUTH_CHAL:
        case OBEX_HI_AUTH_RESP: {
            tOBEX_TRIPLET* list = id == OBEX_HI_APP_PARAMS  ? r->app_params
                                  : id == OBEX_HI_AUTH_CHAL ? r->auth_chal
                                                            : r->auth_resp;
            DWORD* count = id == OBEX_HI_APP_PARAMS  ? &r->app_param_count
                           : id == OBEX_HI_AUTH_CHAL ? &r->auth_chal_count
                                                     : &r->auth_resp_count;
            const DWORD bit = id == OBEX_HI_APP_PARAMS  ? OBEX_HDR_APP_PARAMS
                              : id == OBEX_HI_AUTH_CHAL ? OBEX_HDR_AUTH_CHAL
                                                        : OBEX_HDR_AUTH_RESP;
            const DWORD before = *count;
            tOBEX_ERRORS err = obex_decode_triplets(v, n, list, count);
            if (*count != before) {
                r->flags |= bit;
            }
            return err;
        }
        default:
            if (obex_is_user_hi(id)) {
                return store_user(r, id, v, n);
            }
            OBEX_TRACE(2, "OBEX Received Unsupported Header: hi = 0x%02X", id);
            return OBEX_SUCCESS;
    }
}

// Text headers this side reads as UTF-16: an odd byte count cannot be one.
bool is_text_header(BYTE id) {
    return id == OBEX_HI_NAME || id == OBEX_HI_DESCR ||
           ((id & OBEX_HI_CLASS_MASK) == OBEX_HI_CLASS_TEXT && obex_is_user_hi(id));
}

}  // namespace

tOBEX_ERRORS obex_decode_triplets(const BYTE* value, size_t len, tOBEX_TRIPLET* list,
                                  DWORD* count) {
    size_t pos = 0;
    while (pos < len && *count < static_cast<DWORD>(OBEX_MAX_TRIPLETS)) {
        if (len - pos < 2) {
            break;  // a tag without its length byte
        }
        const BYTE tag = value[pos];
        const BYTE n = value[pos + 1];
        pos += 2;
        if (n > len - pos) {
            break;  // runs past the end of the header value
        }
        tOBEX_TRIPLET& t = list[*count];
        t = {};
        if (n != 0 && !bytes_value(value + pos, n, &t.data)) {
            OBEX_TRACE(1, "OBEX Error - no GKI buffers available");
            return OBEX_ERR_RESOURCES;
        }
        t.tag = tag;
        t.len = n;
        ++*count;
        pos += n;
    }
    return OBEX_SUCCESS;
}

tOBEX_ERRORS obex_decode_header_bytes(const BYTE* bytes, size_t len, tOBEX_HEADERS* r) {
    size_t pos = 0;
    while (pos < len) {
        const BYTE id = bytes[pos];
        const size_t remaining = len - pos;
        size_t hlen;
        size_t value_at;
        switch (id & OBEX_HI_CLASS_MASK) {
            case OBEX_HI_CLASS_TEXT:
            case OBEX_HI_CLASS_BYTES:
                if (remaining < 3) {
                    OBEX_TRACE(1,
                               "OBEX Error HEADER procesing: Error in length field  "
                               "data_remaining = %d",
                               static_cast<int>(remaining));
                    return OBEX_ERR_HEADER;
                }
                hlen = obex_get_be16(bytes + pos + 1);
                value_at = 3;
                break;
            case OBEX_HI_CLASS_BYTE1:
                hlen = 2;
                value_at = 1;
                break;
            default:
                hlen = 5;
                value_at = 1;
                break;
        }
        if (hlen == 0) {
            OBEX_TRACE(1, "OBEX Error HEADER procesing: Error in length field  hlen = 0");
            return OBEX_ERR_HEADER;
        }
        if (hlen < value_at || hlen > remaining) {
            OBEX_TRACE(1, "OBEX Error HEADER procesing: Error in length field  data_remaining = %d",
                       static_cast<int>(remaining));
            return OBEX_ERR_HEADER;
        }
        const size_t n = hlen - value_at;
        if (is_text_header(id) && (n % 2) != 0) {
            OBEX_TRACE(1, "OBEX Error HEADER procesing: odd length %d of text header 0x%02X",
                       static_cast<int>(hlen), id);
            return OBEX_ERR_HEADER;
        }
        tOBEX_ERRORS err = store_header(r, id, bytes + pos + value_at, n);
        if (err != OBEX_SUCCESS) {
            return err;
        }
        pos += hlen;
    }
    return OBEX_SUCCESS;
}

tOBEX_ERRORS obex_decode_headers(tOBEX_PKT_CTX* ctx, WORD start) {
    if (cleared_record(ctx) == nullptr) {
        return OBEX_ERR_RESOURCES;
    }
    const BYTE* bytes;
    size_t len;
    if (!received_bytes(ctx, &bytes, &len) || start > len) {
        return OBEX_ERROR;
    }
    return obex_decode_header_bytes(bytes + start, len - start, ctx->headers);
}

tOBEX_ERRORS obex_decode_request(tOBEX_PKT_CTX* ctx, WORD* peer_mtu) {
    *peer_mtu = 0;
    if (cleared_record(ctx) == nullptr) {
        return OBEX_ERR_RESOURCES;
    }
    const BYTE* p;
    size_t len;
    if (!received_bytes(ctx, &p, &len)) {
        return OBEX_ERROR;
    }
    if (len < OBEX_BASE_PKT_LEN) {
        OBEX_TRACE(1, "OBEX:  Received Request packet with invalid length of %d",
                   static_cast<int>(len));
        return OBEX_ERROR;
    }
    ctx->opcode = p[OBEX_OFF_CODE] & 0x7F;
    ctx->final = (p[OBEX_OFF_CODE] & OBEX_FINAL_BIT) ? 1 : 0;
    ctx->packet_len = obex_get_be16(p + OBEX_OFF_LEN);
    if (ctx->packet_len != len) {
        OBEX_TRACE(1,
                   "OBEX:  Received Request Packet with buffer length of %d but Packet says "
                   "length is %d",
                   static_cast<int>(len), ctx->packet_len);
        return OBEX_ERROR;
    }
    WORD start;
    switch (ctx->opcode) {
        case OBEX_REQ_CONNECT:
            if (len < OBEX_CONNECT_PKT_LEN) {
                OBEX_TRACE(1, "OBEX:  Received Connect Request with invalid length of %d",
                           static_cast<int>(len));
                return OBEX_ERROR;
            }
            if (p[OBEX_OFF_VERSION] != OBEX_VERSION) {
                OBEX_TRACE(2, "OBEX:  Received Connect Request w/OBEX version %d",
                           p[OBEX_OFF_VERSION]);
            }
            *peer_mtu = clamp_peer_mtu(obex_get_be16(p + OBEX_OFF_MTU));
            start = OBEX_CONNECT_PKT_LEN;
            break;
        case OBEX_REQ_DISCONNECT:
        case OBEX_REQ_PUT:
        case OBEX_REQ_GET:
        case OBEX_REQ_ABORT:
            start = OBEX_BASE_PKT_LEN;
            break;
        case OBEX_REQ_SETPATH:
            if (len < OBEX_SETPATH_PKT_LEN) {
                OBEX_TRACE(1, "OBEX:  Received Set Path Request with invalid length of %d",
                           static_cast<int>(len));
                return OBEX_ERROR;
            }
            ctx->backup = (p[OBEX_OFF_SP_FLAGS] & OBEX_SP_BACKUP) ? 1 : 0;
            ctx->no_create = (p[OBEX_OFF_SP_FLAGS] & OBEX_SP_NO_CREATE) ? 1 : 0;
            if (p[OBEX_OFF_SP_CONSTS] != 0) {
                OBEX_TRACE(2, "OBEX:  Set Path Constants is %#x", p[OBEX_OFF_SP_CONSTS]);
            }
            start = OBEX_SETPATH_PKT_LEN;
            break;
        default:
            OBEX_TRACE(1, "OBEX:  Received unknown request code of 0x%X", ctx->opcode);
            return OBEX_ERROR;
    }
    return obex_decode_headers(ctx, start);
}

tOBEX_ERRORS obex_decode_response(tOBEX_PKT_CTX* ctx, WORD* peer_mtu, BOOLEAN connect_outstanding,
                                  BOOLEAN* is_connect) {
    *peer_mtu = 0;
    if (is_connect != nullptr) {
        *is_connect = 0;
    }
    if (cleared_record(ctx) == nullptr) {
        return OBEX_ERR_RESOURCES;
    }
    const BYTE* p;
    size_t len;
    if (!received_bytes(ctx, &p, &len)) {
        return OBEX_ERROR;
    }
    if (len < OBEX_BASE_PKT_LEN) {
        OBEX_TRACE(1, "OBEX:  Received packet w/invalid length of %d", static_cast<int>(len));
        OBEX_FreeHeaders(ctx->headers);
        ctx->headers = nullptr;
        return OBEX_ERROR;
    }
    ctx->rsp_code = p[OBEX_OFF_CODE] & 0x7F;
    ctx->final = (p[OBEX_OFF_CODE] & OBEX_FINAL_BIT) ? 1 : 0;
    ctx->error_rsp = obex_rsp_is_error(ctx->rsp_code) ? 1 : 0;
    ctx->packet_len = obex_get_be16(p + OBEX_OFF_LEN);
    if (ctx->packet_len != len) {
        OBEX_TRACE(1,
                   "OBEX:  Received Response Packet with buffer length of %d but Packet says "
                   "length is %d",
                   static_cast<int>(len), ctx->packet_len);
        return OBEX_ERROR;
    }
    WORD start = OBEX_BASE_PKT_LEN;
    if (connect_outstanding) {
        if (len >= OBEX_CONNECT_PKT_LEN) {
            if (p[OBEX_OFF_VERSION] != OBEX_VERSION) {
                OBEX_TRACE(2, "OBEX:  Received Connect Response w/ version %d",
                           p[OBEX_OFF_VERSION]);
            }
            *peer_mtu = clamp_peer_mtu(obex_get_be16(p + OBEX_OFF_MTU));
            if (is_connect != nullptr) {
                *is_connect = 1;
            }
            start = OBEX_CONNECT_PKT_LEN;
        } else if (!ctx->error_rsp) {
            // Only a refusal may leave out the CONNECT fields.
            OBEX_TRACE(1, "OBEX:  Received Connect Response with invalid length of %d",
                       static_cast<int>(len));
            return OBEX_ERROR;
        }
    }
    return obex_decode_headers(ctx, start);
}
