#include "stack/obex/obex_headers.h"

#include <cctype>
#include <cstring>

#include "stack/gki/gki.h"

namespace {

// The pools decide what they can give; a length beyond 16 bits is never asked of them.
template <typename T>
T* take_buf(size_t bytes) {
    if (bytes == 0 || bytes > 0xFFFF) {
        return nullptr;
    }
    return reinterpret_cast<T*>(GKI_get_buffer(static_cast<WORD>(bytes)));
}

bool user_hdr_has_buffer(BYTE id) {
    BYTE cls = id & OBEX_HI_CLASS_MASK;
    return cls == OBEX_HI_CLASS_TEXT || cls == OBEX_HI_CLASS_BYTES;
}

size_t user_hdr_bytes(const tOBEX_USER_HDR& u) {
    return (u.id & OBEX_HI_CLASS_MASK) == OBEX_HI_CLASS_TEXT ? size_t{u.len} * 2 : u.len;
}

// Copies bytes into a new buffer followed by one NUL byte; true when nothing was to copy.
template <typename T>
bool copy_buf(T** dst, const T* src, size_t bytes) {
    *dst = nullptr;
    if (src == nullptr || bytes == 0) {
        return true;
    }
    BYTE* p = take_buf<BYTE>(bytes + 1);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(p, src, bytes);
    p[bytes] = 0;
    *dst = reinterpret_cast<T*>(p);
    return true;
}

bool copy_triplets(tOBEX_TRIPLET* dst, const tOBEX_TRIPLET* src, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        dst[i].tag = src[i].tag;
        dst[i].len = src[i].len;
        if (!copy_buf(&dst[i].data, src[i].data, src[i].len)) {
            return false;
        }
    }
    return true;
}

bool copy_seq(tOBEX_SEQ* dst, const tOBEX_SEQ* src, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        dst[i].len = src[i].len;
        if (!copy_buf(&dst[i].data, src[i].data, src[i].len)) {
            return false;
        }
    }
    return true;
}

DWORD clamp_count(DWORD count, int max) {
    return count > static_cast<DWORD>(max) ? static_cast<DWORD>(max) : count;
}

bool seq_missing_buffer(const tOBEX_SEQ* list, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        if (list[i].len != 0 && list[i].data == nullptr) {
            return true;
        }
    }
    return false;
}

bool triplets_missing_buffer(const tOBEX_TRIPLET* list, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        if (list[i].len != 0 && list[i].data == nullptr) {
            return true;
        }
    }
    return false;
}

int ascii_lower(int c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

}  // namespace

tOBEX_HEADERS* OBEX_AllocHeaders() {
    auto* record = static_cast<tOBEX_HEADERS*>(GKI_get_buffer(sizeof(tOBEX_HEADERS)));
    if (record != nullptr) {
        *record = {};
    }
    return record;
}

void OBEX_FreeHeaders(tOBEX_HEADERS* record) {
    if (record == nullptr) {
        return;
    }
    OBEX_RemoveHeaders(record, OBEX_HDR_ALL, TRUE);
    GKI_free_buffer(record);
}

BYTE* OBEX_GetBuf(WORD length) {
    return take_buf<BYTE>(length);
}

void OBEX_FreeBuf(void* buffer) {
    if (buffer != nullptr) {
        GKI_free_buffer(buffer);
    }
}

tOBEX_HEADERS* obex_copy_headers(const tOBEX_HEADERS* src) {
    if (src == nullptr) {
        return nullptr;
    }
    tOBEX_HEADERS* dst = OBEX_AllocHeaders();
    if (dst == nullptr) {
        return nullptr;
    }
    const DWORD f = src->flags;
    dst->flags = f & ~OBEX_HDR_CONN_ID;
    dst->count = src->count;
    dst->length = src->length;
    dst->time = src->time;
    dst->time_kind = src->time_kind;
    bool ok = true;
    if (f & OBEX_HDR_NAME) {
        dst->name_len = src->name_len;
        ok = ok && copy_buf(&dst->name, src->name, size_t{src->name_len} * 2);
    }
    if (f & OBEX_HDR_TYPE) {
        dst->type_len = src->type_len;
        ok = ok && copy_buf(&dst->type, src->type, src->type_len);
    }
    if (f & OBEX_HDR_OBJ_CLASS) {
        dst->obj_class_len = src->obj_class_len;
        ok = ok && copy_buf(&dst->obj_class, src->obj_class, src->obj_class_len);
    }
    if (f & OBEX_HDR_TARGET) {
        dst->target_count = clamp_count(src->target_count, OBEX_MAX_TARGETS);
        ok = ok && copy_seq(dst->targets, src->targets, dst->target_count);
    }
    if (f & OBEX_HDR_WHO) {
        dst->who_len = src->who_len;
        ok = ok && copy_buf(&dst->who, src->who, src->who_len);
    }
    if (f & OBEX_HDR_DESCR) {
        dst->descr_len = src->descr_len;
        ok = ok && copy_buf(&dst->descr, src->descr, size_t{src->descr_len} * 2);
    }
    if (f & OBEX_HDR_AUTH_CHAL) {
        dst->auth_chal_count = clamp_count(src->auth_chal_count, OBEX_MAX_TRIPLETS);
        ok = ok && copy_triplets(dst->auth_chal, src->auth_chal, dst->auth_chal_count);
    }
    if (f & OBEX_HDR_AUTH_RESP) {
        dst->auth_resp_count = clamp_count(src->auth_resp_count, OBEX_MAX_TRIPLETS);
        ok = ok && copy_triplets(dst->auth_resp, src->auth_resp, dst->auth_resp_count);
    }
    if (f & OBEX_HDR_HTTP) {
        dst->http_count = clamp_count(src->http_count, OBEX_MAX_HTTP);
        ok = ok && copy_seq(dst->http, src->http, dst->http_count);
    }
    if (f & OBEX_HDR_APP_PARAMS) {
        dst->app_param_count = clamp_count(src->app_param_count, OBEX_MAX_TRIPLETS);
        ok = ok && copy_triplets(dst->app_params, src->app_params, dst->app_param_count);
    }
    if (f & OBEX_HDR_USER) {
        dst->user_count = clamp_count(src->user_count, OBEX_MAX_USER_HDRS);
        for (DWORD i = 0; ok && i < dst->user_count; ++i) {
            const tOBEX_USER_HDR& u = src->user[i];
            dst->user[i].id = u.id;
            dst->user[i].len = u.len;
            dst->user[i].value = u.value;
            if (user_hdr_has_buffer(u.id)) {
                ok = copy_buf(&dst->user[i].data, u.data, user_hdr_bytes(u));
            }
        }
    }
    if (f & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) {
        dst->body_len = src->body_len;
        ok = ok && copy_buf(&dst->body, src->body, src->body_len);
    }
    if (!ok) {
        OBEX_FreeHeaders(dst);
        return nullptr;
    }
    return dst;
}

void OBEX_RemoveHeaders(tOBEX_HEADERS* r, DWORD mask, BOOLEAN free_buffers) {
    if (r == nullptr) {
        return;
    }
    // Bit 0 (the engine's Connection ID) and bit 9 (the 4-byte Time) are never removed here.
    const DWORD remove = r->flags & mask & OBEX_HDR_ALL & ~(OBEX_HDR_CONN_ID | OBEX_HDR_TIME4);
    // Any buffer is freed, an empty header's too: a zero length does not mean no buffer.
    auto drop = [free_buffers](auto*& p) {
        if (free_buffers) {
            OBEX_FreeBuf(p);
        }
        p = nullptr;
    };
    if (remove & OBEX_HDR_COUNT) {
        r->count = 0;
    }
    if (remove & OBEX_HDR_NAME) {
        drop(r->name);
        r->name_len = 0;
    }
    if (remove & OBEX_HDR_TYPE) {
        drop(r->type);
        r->type_len = 0;
    }
    if (remove & OBEX_HDR_LENGTH) {
        r->length = 0;
    }
    if (remove & OBEX_HDR_OBJ_CLASS) {
        drop(r->obj_class);
        r->obj_class_len = 0;
    }
    // Lists free their entries up to the count only; the places behind it are not theirs.
    auto drop_seq = [&](tOBEX_SEQ* list, DWORD& count, int max) {
        for (DWORD i = 0; i < clamp_count(count, max); ++i) {
            drop(list[i].data);
        }
        for (int i = 0; i < max; ++i) {
            list[i] = {};
        }
        count = 0;
    };
    if (remove & OBEX_HDR_TARGET) {
        drop_seq(r->targets, r->target_count, OBEX_MAX_TARGETS);
    }
    if (remove & OBEX_HDR_WHO) {
        drop(r->who);
        r->who_len = 0;
    }
    if (remove & OBEX_HDR_TIME) {
        r->time = 0;
        r->time_kind = OBEX_TIME_NONE;
    }
    if (remove & OBEX_HDR_DESCR) {
        drop(r->descr);
        r->descr_len = 0;
    }
    auto drop_triplets = [&](tOBEX_TRIPLET* list, DWORD& count) {
        for (DWORD i = 0; i < clamp_count(count, OBEX_MAX_TRIPLETS); ++i) {
            drop(list[i].data);
        }
        for (int i = 0; i < OBEX_MAX_TRIPLETS; ++i) {
            list[i] = {};
        }
        count = 0;
    };
    if (remove & OBEX_HDR_AUTH_RESP) {
        drop_triplets(r->auth_resp, r->auth_resp_count);
    }
    if (remove & OBEX_HDR_AUTH_CHAL) {
        drop_triplets(r->auth_chal, r->auth_chal_count);
    }
    if (remove & OBEX_HDR_HTTP) {
        drop_seq(r->http, r->http_count, OBEX_MAX_HTTP);
    }
    if (remove & OBEX_HDR_APP_PARAMS) {
        drop_triplets(r->app_params, r->app_param_count);
    }
    if (remove & OBEX_HDR_USER) {
        for (DWORD i = 0; i < clamp_count(r->user_count, OBEX_MAX_USER_HDRS); ++i) {
            if (user_hdr_has_buffer(r->user[i].id)) {
                drop(r->user[i].data);
            }
        }
        for (tOBEX_USER_HDR& u : r->user) {
            u = {};
        }
        r->user_count = 0;
    }
    if (remove & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) {
        drop(r->body);
        r->body_len = 0;
    }
    r->flags &= ~remove;
}

int OBEX_CompareTypeHeader(const tOBEX_HEADERS* r, const char* text) {
    if (r == nullptr || !(r->flags & OBEX_HDR_TYPE) || r->type_len == 0 || r->type == nullptr ||
        text == nullptr) {
        return 1;
    }
    // A Type sent with its NUL counts that NUL in type_len; either way the texts end together.
    for (size_t i = 0;; ++i) {
        int t = i < r->type_len ? ascii_lower(r->type[i]) : 0;
        int c = ascii_lower(static_cast<unsigned char>(text[i]));
        if (c != t) {
            return c - t;
        }
        if (c == 0) {
            return 0;
        }
    }
}

BOOL OBEX_HasNameHeader(const tOBEX_HEADERS* r) {
    return r != nullptr && (r->flags & OBEX_HDR_NAME) && r->name_len != 0 && r->name != nullptr &&
                   r->name[0] != 0
               ? TRUE
               : FALSE;
}

BOOL OBEX_NoNameHeader(const tOBEX_HEADERS* r) {
    return OBEX_HasNameHeader(r) ? FALSE : TRUE;
}

int obex_stricmp(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    for (;; ++a, ++b) {
        int ca = std::tolower(static_cast<unsigned char>(*a));
        int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0) {
            return ca - cb;
        }
    }
}

tOBEX_ERRORS obex_check_user_headers(const tOBEX_HEADERS* r) {
    if (r == nullptr) {
        return OBEX_SUCCESS;
    }
    const DWORD f = r->flags;
    if (f & OBEX_HDR_USER_FORBIDDEN) {
        return OBEX_ERR_HEADER;
    }
    if ((f & OBEX_HDR_BODY) && (f & OBEX_HDR_END_BODY)) {
        return OBEX_ERR_HEADER;
    }
    if ((f & OBEX_HDR_TARGET) && r->target_count > OBEX_MAX_TARGETS) {
        return OBEX_ERR_HEADER;
    }
    if ((f & OBEX_HDR_HTTP) && r->http_count > OBEX_MAX_HTTP) {
        return OBEX_ERR_HEADER;
    }
    if (((f & OBEX_HDR_AUTH_CHAL) && r->auth_chal_count > OBEX_MAX_TRIPLETS) ||
        ((f & OBEX_HDR_AUTH_RESP) && r->auth_resp_count > OBEX_MAX_TRIPLETS) ||
        ((f & OBEX_HDR_APP_PARAMS) && r->app_param_count > OBEX_MAX_TRIPLETS)) {
        return OBEX_ERR_HEADER;
    }
    if ((f & OBEX_HDR_USER) && r->user_count > OBEX_MAX_USER_HDRS) {
        return OBEX_ERR_HEADER;
    }
    if (f & OBEX_HDR_USER) {
        for (DWORD i = 0; i < r->user_count; ++i) {
            const tOBEX_USER_HDR& u = r->user[i];
            if (!obex_is_user_hi(u.id)) {
                return OBEX_ERR_HEADER;
            }
            if (user_hdr_has_buffer(u.id) && u.len != 0 && u.data == nullptr) {
                return OBEX_ERR_HEADER;
            }
        }
    }
    // A non-zero length without a buffer would make the encoder read from nowhere.
    auto missing = [](DWORD len, const void* p) { return len != 0 && p == nullptr; };
    if (((f & OBEX_HDR_NAME) && missing(r->name_len, r->name)) ||
        ((f & OBEX_HDR_TYPE) && missing(r->type_len, r->type)) ||
        ((f & OBEX_HDR_OBJ_CLASS) && missing(r->obj_class_len, r->obj_class)) ||
        ((f & OBEX_HDR_WHO) && missing(r->who_len, r->who)) ||
        ((f & OBEX_HDR_DESCR) && missing(r->descr_len, r->descr)) ||
        ((f & (OBEX_HDR_BODY | OBEX_HDR_END_BODY)) && missing(r->body_len, r->body)) ||
        ((f & OBEX_HDR_TARGET) && seq_missing_buffer(r->targets, r->target_count)) ||
        ((f & OBEX_HDR_HTTP) && seq_missing_buffer(r->http, r->http_count)) ||
        ((f & OBEX_HDR_AUTH_CHAL) && triplets_missing_buffer(r->auth_chal, r->auth_chal_count)) ||
        ((f & OBEX_HDR_AUTH_RESP) && triplets_missing_buffer(r->auth_resp, r->auth_resp_count)) ||
        ((f & OBEX_HDR_APP_PARAMS) && triplets_missing_buffer(r->app_params, r->app_param_count))) {
        return OBEX_ERR_HEADER;
    }
    return OBEX_SUCCESS;
}

tOBEX_ERRORS obex_check_send_headers(const tOBEX_HEADERS* r) {
    if (r == nullptr) {
        return OBEX_SUCCESS;
    }
    if (r->flags & OBEX_HDR_NAME) {
        if (r->name_len == 0 || (r->name != nullptr && r->name[r->name_len - 1] != 0)) {
            return OBEX_ERR_HEADER;
        }
    }
    if (r->flags & OBEX_HDR_DESCR) {
        if (r->descr_len == 0 || (r->descr != nullptr && r->descr[r->descr_len - 1] != 0)) {
            return OBEX_ERR_HEADER;
        }
    }
    return OBEX_SUCCESS;
}
