// Results of the OBEX engine and the names of OBEX response codes, for callers and the trace.
#pragma once

#include "win32/types.h"

enum tOBEX_ERRORS : BYTE {
    OBEX_SUCCESS = 0x00,
    OBEX_FAIL = 0x01,            // the peer answered outside the success classes
    OBEX_ERROR = 0x02,           // no packet buffer, bad packet, protocol violation
    OBEX_ERR_RESOURCES = 0x03,   // a table is full or no buffer could be had
    OBEX_ERR_NO_CB = 0x04,       // a needed callback was not registered
    OBEX_ERR_DUP_SERVER = 0x05,  // a server registration conflicts with another
    OBEX_ERR_RESPONSE = 0x06,
    OBEX_ERR_UNK_APP = 0x07,  // unknown client or server handle
    OBEX_ERR_PARAM = 0x08,    // a bad argument
    OBEX_ERR_CLOSED = 0x09,   // unknown session, or its transport closed
    OBEX_ERR_ABORTED = 0x0A,
    OBEX_ERR_STATE = 0x0B,
    OBEX_ERR_NA = 0x0C,       // not initialised, or not allowed now
    OBEX_ERR_HEADER = 0x0D,   // a header record or a received header is malformed
    OBEX_ERR_TOO_BIG = 0x0E,  // what must fit into one packet does not
    OBEX_ERR_TIMEOUT = 0x0F,  // the peer did not answer in time
};

// Response codes as they travel through the engine's interfaces: without the final bit.
inline constexpr BYTE RSP_DEFAULT = 0x00;
inline constexpr BYTE RSP_CONTINUE = 0x10;
inline constexpr BYTE RSP_OK = 0x20;
inline constexpr BYTE RSP_CREATED = 0x21;
inline constexpr BYTE RSP_ACCEPTED = 0x22;
inline constexpr BYTE RSP_NON_AUTHORITATIVE_INFO = 0x23;
inline constexpr BYTE RSP_NO_CONTENT = 0x24;
inline constexpr BYTE RSP_RESET_CONTENT = 0x25;
inline constexpr BYTE RSP_PARTIAL_CONTENT = 0x26;
inline constexpr BYTE RSP_MULTIPLE_CHOICES = 0x30;
inline constexpr BYTE RSP_MOVED_PERMANENTLY = 0x31;
inline constexpr BYTE RSP_MOVED_TEMPORARILY = 0x32;
inline constexpr BYTE RSP_SEE_OTHER = 0x33;
inline constexpr BYTE RSP_NOT_MODIFIED = 0x34;
inline constexpr BYTE RSP_USE_PROXY = 0x35;
inline constexpr BYTE RSP_BAD_REQUEST = 0x40;
inline constexpr BYTE RSP_UNAUTHORIZED = 0x41;
inline constexpr BYTE RSP_PAYMENT_REQUIRED = 0x42;
inline constexpr BYTE RSP_FORBIDDEN = 0x43;
inline constexpr BYTE RSP_NOT_FOUND = 0x44;
inline constexpr BYTE RSP_METHOD_NOT_ALLOWED = 0x45;
inline constexpr BYTE RSP_NOT_ACCEPTABLE = 0x46;
inline constexpr BYTE RSP_PROXY_AUTH = 0x47;
inline constexpr BYTE RSP_REQUEST_TIME_OUT = 0x48;
inline constexpr BYTE RSP_CONFLICT = 0x49;
inline constexpr BYTE RSP_GONE = 0x4A;
inline constexpr BYTE RSP_LENGTH_REQUIRED = 0x4B;
inline constexpr BYTE RSP_PRECONDITION_FAILED = 0x4C;
inline constexpr BYTE RSP_REQUESTED_ENTITY_TOO_LARGE = 0x4D;
inline constexpr BYTE RSP_REQUEST_URL_TOO_LARGE = 0x4E;
inline constexpr BYTE RSP_UNSUPPORTED_MEDIA_TYPE = 0x4F;
inline constexpr BYTE RSP_INTERNAL_SERVER_ERROR = 0x50;
inline constexpr BYTE RSP_NOT_IMPLEMENTED = 0x51;
inline constexpr BYTE RSP_BAD_GATEWAY = 0x52;
inline constexpr BYTE RSP_SERVICE_UNAVAILABLE = 0x53;
inline constexpr BYTE RSP_GATEWAY_TIMEOUT = 0x54;
inline constexpr BYTE RSP_HTTP_VERSION_NOT_SUPPORTED = 0x55;
inline constexpr BYTE RSP_DATABASE_FULL = 0x60;
inline constexpr BYTE RSP_DATABASE_LOCKED = 0x61;

inline constexpr BYTE OBEX_FINAL_BIT = 0x80;

// Trace texts; an unknown value is formatted into one buffer per function (per thread),
// overwritten by the next call.
const char* obex_error_name(DWORD code);
const char* obex_rsp_code_name(DWORD code);

// True for the codes the engine knows: Continue, the success class and the error classes.
bool obex_rsp_is_known(DWORD code);
// True for the success class 0x20 to 0x26.
bool obex_rsp_is_success(DWORD code);
// True for the error classes (0x30-0x35, 0x40-0x55, 0x60, 0x61): the packet context's error_rsp.
bool obex_rsp_is_error(DWORD code);

// Writes a device address as 12 upper-case hex digits, first byte first, and a NUL into
// buffer (at least 13 bytes); returns buffer.
char* obex_bd_addr_text(const BYTE address[6], char* buffer);
