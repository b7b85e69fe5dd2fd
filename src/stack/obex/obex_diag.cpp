#include "stack/obex/obex_diag.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "stack/obex/obex_trace.h"

namespace {

// Dumps of two threads would mix their lines in shared buffers; each dump line is built on the
// caller's stack instead.
void dump_raw(const BYTE* data, DWORD len) {
    if (data == nullptr || OBEX_GetTraceLevel() < 3) {
        return;
    }
    const DWORD total = len > 100 ? 100 : len;
    for (DWORD start = 0; start < total; start += 10) {
        char hex[80];
        char printable[11];
        int pos = std::snprintf(hex, sizeof(hex), "%02u: ", static_cast<unsigned>(start));
        for (DWORD i = 0; i < 10; ++i) {
            const DWORD at = start + i;
            if (at < total) {
                pos += std::snprintf(hex + pos, sizeof(hex) - pos, "%02X ", data[at]);
                printable[i] =
                    (data[at] >= 0x20 && data[at] <= 0x7E) ? static_cast<char>(data[at]) : '.';
            } else {
                pos += std::snprintf(hex + pos, sizeof(hex) - pos, "   ");
                printable[i] = '\0';
            }
        }
        printable[10] = '\0';
        OBEX_TRACE(3, "%78s  %10s", hex, printable);
    }
}

void dump_seqs(const tOBEX_SEQ* list, DWORD count, const char* label) {
    for (DWORD i = 0; i < count && i < 3; ++i) {
        OBEX_TRACE(3, "%37s (%d) : Len: %04u", i == 0 ? label : " ", static_cast<int>(i + 1),
                   list[i].len);
        dump_raw(list[i].data, list[i].len);
    }
}

// Authentication nonces, digests and user ids are secrets: only tags and lengths are shown.
void dump_triplets(const tOBEX_TRIPLET* list, DWORD count, const char* label, bool show_data) {
    for (DWORD i = 0; i < count && i < 3; ++i) {
        OBEX_TRACE(3, "%37s (%d) : Tag: 0x%02X", i == 0 ? label : " ", static_cast<int>(i + 1),
                   list[i].tag);
        OBEX_TRACE(3, "%47s: %03d", "Len", list[i].len);
        if (show_data && list[i].len != 0) {
            dump_raw(list[i].data, list[i].len);
        }
    }
}

void dump_user(const tOBEX_HEADERS* h) {
    for (DWORD i = 0; i < h->user_count && i < OBEX_MAX_USER_HDRS; ++i) {
        const tOBEX_USER_HDR& u = h->user[i];
        OBEX_TRACE(3, "%37s (%d) :  ID: 0x%02X", "User", static_cast<int>(i + 1), u.id);
        switch (u.id & OBEX_HI_CLASS_MASK) {
            case OBEX_HI_CLASS_BYTES:
                OBEX_TRACE(3, "%48s: %03d", "Len", u.len);
                dump_raw(u.data, u.len);
                break;
            case OBEX_HI_CLASS_BYTE1:
                OBEX_TRACE(3, "%48s: %d (0x%02X)", "Int", u.value & 0xFF, u.value & 0xFF);
                break;
            case OBEX_HI_CLASS_BYTE4:
                OBEX_TRACE(3, "%48s: %010d (0x%08X)", "Int", static_cast<int>(u.value), u.value);
                break;
            default:
                OBEX_TRACE(3, "%48s: %03d", "Len", u.len);
                obex_dump_unicode(reinterpret_cast<const WCHAR*>(u.data), u.len);
                break;
        }
    }
}

void time_text(const tOBEX_HEADERS* h, char* out, size_t size) {
    std::time_t t = static_cast<std::time_t>(h->time);
    std::tm tm{};
    if (h->time_kind == OBEX_TIME_LOCAL) {
        localtime_r(&t, &tm);
    } else if (h->time_kind == OBEX_TIME_UTC) {
        gmtime_r(&t, &tm);
    } else {
        std::snprintf(out, size, "Unknown time_qualifier format: %d", h->time_kind);
        return;
    }
    std::strftime(out, size, "%a %b %e %H:%M:%S %Y", &tm);
}

}  // namespace

tOBEX_ERRORS obex_error_trace(const char* file, int line, tOBEX_ERRORS err) {
    OBEX_TRACE(err != OBEX_SUCCESS ? 1 : 3, "OBEX: %s: %d: Error code = %s", file, line,
               obex_error_name(err));
    return err;
}

void obex_dump_bytes(const BYTE* data, DWORD len) {
    dump_raw(data, len);
}

void obex_dump_unicode(const WCHAR* text, DWORD units) {
    dump_raw(reinterpret_cast<const BYTE*>(text), units * 2);
}

void obex_dump_headers(const tOBEX_HEADERS* h) {
    if (OBEX_GetTraceLevel() < 3) {
        return;
    }
    if (h == nullptr) {
        OBEX_TRACE(3, "%20s", "No Headers");
        return;
    }
    OBEX_TRACE(3, "%20s : %18s : 0x%08X", "Headers", "Flag", h->flags);
    const DWORD f = h->flags;
    if (f & OBEX_HDR_CONN_ID) {
        OBEX_TRACE(3, "%41s : %08u", "Connection ID", h->conn_id);
    }
    if (f & OBEX_HDR_COUNT) {
        OBEX_TRACE(3, "%41s : %02u", "Count", h->count);
    }
    if (f & OBEX_HDR_NAME) {
        OBEX_TRACE(3, "%41s : Len: %04u", "Name", h->name_len);
        obex_dump_unicode(h->name, h->name_len);
    }
    if (f & OBEX_HDR_TYPE) {
        OBEX_TRACE(3, "%41s : Len: %04u", "Type", h->type_len);
        dump_raw(h->type, h->type_len);
    }
    if (f & OBEX_HDR_LENGTH) {
        OBEX_TRACE(3, "%41s : %02u", "Hint of Length", h->length);
    }
    if (f & OBEX_HDR_OBJ_CLASS) {
        OBEX_TRACE(3, "%41s : Len: %04u", "Object Class", h->obj_class_len);
        dump_raw(h->obj_class, h->obj_class_len);
    }
    if (f & OBEX_HDR_TARGET) {
        OBEX_TRACE(3, "%41s : %u", "Num Target", h->target_count);
        dump_seqs(h->targets, h->target_count, "Target");
    }
    if (f & OBEX_HDR_WHO) {
        OBEX_TRACE(3, "%41s : Len: %04u", "Who", h->who_len);
        dump_raw(h->who, h->who_len);
    }
    if (f & OBEX_HDR_TIME) {
        char text[64];
        time_text(h, text, sizeof(text));
        OBEX_TRACE(3, "%41s : 0x%08X \"%s\"", "Time", h->time, text);
    }
    if (f & OBEX_HDR_DESCR) {
        OBEX_TRACE(3, "%41s : Len: %04u", "Description", h->descr_len);
        obex_dump_unicode(h->descr, h->descr_len);
    }
    if (f & OBEX_HDR_AUTH_CHAL) {
        OBEX_TRACE(3, "%41s : %u", "Num Auth Challenge", h->auth_chal_count);
        dump_triplets(h->auth_chal, h->auth_chal_count, "Auth Challenge", false);
    }
    if (f & OBEX_HDR_AUTH_RESP) {
        OBEX_TRACE(3, "%41s : %u", "Num Auth Response", h->auth_resp_count);
        dump_triplets(h->auth_resp, h->auth_resp_count, "Auth Response", false);
    }
    if (f & OBEX_HDR_HTTP) {
        OBEX_TRACE(3, "%41s : %u", "Num HTTP", h->http_count);
        dump_seqs(h->http, h->http_count, "HTTP");
    }
    if (f & OBEX_HDR_APP_PARAMS) {
        OBEX_TRACE(3, "%41s : %u", "Num App Param", h->app_param_count);
        dump_triplets(h->app_params, h->app_param_count, "App Param", true);
    }
    if (f & OBEX_HDR_USER) {
        OBEX_TRACE(3, "%41s : %u", "Num User", h->user_count);
        dump_user(h);
    }
    // Body bytes are the user's data: their length is enough to follow a transfer.
    if (f & OBEX_HDR_BODY) {
        OBEX_TRACE(3, "%41s : Len: %04u", "Body", h->body_len);
    }
    if (f & OBEX_HDR_END_BODY) {
        OBEX_TRACE(3, "%41s : Len: %04u", "End of Body", h->body_len);
    }
}

void obex_trace_title(const char* text) {
    OBEX_TRACE(3, "%s", text);
}
void obex_trace_arg_handle(const char* label, DWORD value) {
    OBEX_TRACE(3, "%20s : 0x%08X", label, value);
}
void obex_trace_arg_flag(const char* label, DWORD value) {
    OBEX_TRACE(3, "%20s : %s", label, value ? "TRUE" : "FALSE");
}
void obex_trace_arg_present(const char* label, const void* pointer) {
    OBEX_TRACE(3, "%20s : %s", label, pointer != nullptr ? "PRESENT" : "ABSENT");
}
void obex_trace_arg_scn(const char* label, BYTE scn) {
    OBEX_TRACE(3, "%20s : %d (0x%02X)", label, scn, scn);
}
void obex_trace_arg_mtu(const char* label, WORD mtu) {
    OBEX_TRACE(3, "%20s : 0x%04X", label, mtu);
}
void obex_trace_arg_addr(const char* label, const BYTE* bd_addr) {
    if (bd_addr == nullptr) {
        OBEX_TRACE(3, "%20s : %s", label, "ABSENT");
        return;
    }
    char text[13];
    OBEX_TRACE(3, "%20s : %s", label, obex_bd_addr_text(bd_addr, text));
}
void obex_trace_arg_err(const char* label, DWORD err) {
    OBEX_TRACE(3, "%20s : %s", label, obex_error_name(err));
}
void obex_trace_arg_rsp(const char* label, DWORD rsp_code) {
    OBEX_TRACE(3, "%20s : %s", label, obex_rsp_code_name(rsp_code));
}
void obex_trace_arg_number(const char* label, DWORD value) {
    OBEX_TRACE(3, "%20s : %d", label, static_cast<int>(value));
}
void obex_trace_arg_headers(const tOBEX_HEADERS* headers) {
    obex_dump_headers(headers);
}

void obex_trace_core_event(const char* text, bool server, DWORD handle, DWORD session) {
    if (OBEX_GetTraceLevel() < 4) {
        return;
    }
    OBEX_TRACE(4, "%s", text);
    if (handle != 0) {
        OBEX_TRACE(4, server ? "       Server Handle : 0x%08X" : "       Client Handle : 0x%08X",
                   handle);
    }
    if (session != 0) {
        OBEX_TRACE(4, "      Session Handle : 0x%08X", session);
    }
}
