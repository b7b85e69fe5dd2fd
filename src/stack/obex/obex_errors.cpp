#include "stack/obex/obex_errors.h"

#include <cstdio>

namespace {

struct RspName {
    BYTE code;
    const char* text;
};

// One row per response code; the text is the whole trace name.
constexpr RspName kRspNames[] = {
    {0x00, "DEFAULT RESPONSE (0x00)"},
    {0x10, "RSP_CONTINUE (0x10)"},
    {0x20, "RSP_OK (0x20)"},
    {0x21, "RSP_CREATED (0x21)"},
    {0x22, "RSP_ACCEPTED (0x22)"},
    {0x23, "RSP_NON_AUTHORITATIVE_INFO (0x23)"},
    {0x24, "RSP_NO_CONTENT (0x24)"},
    {0x25, "RSP_RESET_CONTENT (0x25)"},
    {0x26, "RSP_PARTIAL_CONTENT (0x26)"},
    {0x30, "RSP_MULTIPLE_CHOICES (0x30)"},
    {0x31, "RSP_MOVED_PERMANENTLY (0x31)"},
    {0x32, "RSP_MOVED_TEMPORARILY (0x32)"},
    {0x33, "RSP_SEE_OTHER (0x33)"},
    {0x34, "RSP_NOT_MODIFIED (0x34)"},
    {0x35, "RSP_USE_PROXY (0x35)"},
    {0x40, "RSP_BAD_REQUEST (0x40)"},
    {0x41, "RSP_UNAUTHORIZED (0x41)"},
    {0x42, "RSP_PAYMENT_REQUIRED (0x42)"},
    {0x43, "RSP_FORBIDDEN (0x43)"},
    {0x44, "RSP_NOT_FOUND (0x44)"},
    {0x45, "RSP_METHOD_NOT_ALLOWED (0x45)"},
    {0x46, "RSP_NOT_ACCEPTABLE (0x46)"},
    {0x47, "RSP_PROXY_AUTH (0x47)"},
    {0x48, "RSP_REQUEST_TIME_OUT (0x48)"},
    {0x49, "RSP_CONFLICT (0x49)"},
    {0x4A, "RSP_GONE (0x4A)"},
    {0x4B, "RSP_LENGTH_REQUIRED (0x4B)"},
    {0x4C, "RSP_PRECONDITION_FAILED (0x4C)"},
    {0x4D, "RSP_REQUESTED_ENTITY_TOO_LARGE (0x4D)"},
    {0x4E, "RSP_REQUEST_URL_TOO_LARGE (0x4E)"},
    {0x4F, "RSP_UNSUPPORTED_MEDIA_TYPE (0x4F)"},
    {0x50, "RSP_INTERNAL_SERVER_ERROR (0x50)"},
    {0x51, "RSP_NOT_IMPLEMENTED (0x51)"},
    {0x52, "RSP_BAD_GATEWAY (0x52)"},
    {0x53, "RSP_SERVICE_UNAVAILABLE (0x53)"},
    {0x54, "RSP_GATEWAY_TIMEOUT (0x54)"},
    {0x55, "RSP_HTTP_VERSION_NOT_SUPPORTED (0x55)"},
    {0x60, "RSP_DATABASE_FULL (0x60)"},
    {0x61, "RSP_DATABASE_LOCKED  (0x61)"},  // two blanks: the trace has always read so
};

constexpr const char* kErrorNames[] = {
    "OBEX_SUCCESS (0x00)",       "OBEX_FAIL (0x01)",        "OBEX_ERROR (0x02)",
    "OBEX_ERR_RESOURCES (0x03)", "OBEX_ERR_NO_CB (0x04)",   "OBEX_ERR_DUP_SERVER (0x05)",
    "OBEX_ERR_RESPONSE (0x06)",  "OBEX_ERR_UNK_APP (0x07)", "OBEX_ERR_PARAM (0x08)",
    "OBEX_ERR_CLOSED (0x09)",    "OBEX_ERR_ABORTED (0x0a)", "OBEX_ERR_STATE (0x0b)",
    "OBEX_ERR_NA (0x0c)",        "OBEX_ERR_HEADER (0x0d)",  "OBEX_ERR_TOO_BIG (0x0e)",
    "OBEX_ERR_TIMEOUT (0x0f)",
};

// The texts of unknown values are written per thread: trace lines are built on several threads.
thread_local char t_unknown_error[40];
thread_local char t_unknown_rsp[40];

}  // namespace

const char* obex_error_name(DWORD code) {
    if (code < sizeof(kErrorNames) / sizeof(kErrorNames[0])) {
        return kErrorNames[code];
    }
    if (code == 0xFF) {
        return "OBEX ERR UNSET| (0xff)";
    }
    std::snprintf(t_unknown_error, sizeof(t_unknown_error), "UNKNOWN OBEX ERROR! (%#x)", code);
    return t_unknown_error;
}

const char* obex_rsp_code_name(DWORD code) {
    for (const RspName& r : kRspNames) {
        if (r.code == code) {
            return r.text;
        }
    }
    std::snprintf(t_unknown_rsp, sizeof(t_unknown_rsp), "UNKNOWN OBEX RESPONSE! (%#x)", code);
    return t_unknown_rsp;
}

bool obex_rsp_is_success(DWORD code) {
    return code >= 0x20 && code <= 0x26;
}

bool obex_rsp_is_error(DWORD code) {
    return (code >= 0x30 && code <= 0x35) || (code >= 0x40 && code <= 0x55) || code == 0x60 ||
           code == 0x61;
}

bool obex_rsp_is_known(DWORD code) {
    return code == RSP_CONTINUE || obex_rsp_is_success(code) || obex_rsp_is_error(code);
}

char* obex_bd_addr_text(const BYTE address[6], char* buffer) {
    std::snprintf(buffer, 13, "%02X%02X%02X%02X%02X%02X", address[0], address[1], address[2],
                  address[3], address[4], address[5]);
    return buffer;
}
