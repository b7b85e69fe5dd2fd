// The OBEX header record: a presence mask and one field group per header kind. Every pointer
// in a record is a GKI buffer that the record owns; OBEX_FreeHeaders releases them.
#pragma once

#include "win32/types.h"
#include "stack/obex/obex_errors.h"

// Presence bits, in sending order (bit 0 goes out first).
inline constexpr DWORD OBEX_HDR_CONN_ID = 0x00001;     // 0xCB Connection ID (the engine's own)
inline constexpr DWORD OBEX_HDR_COUNT = 0x00002;       // 0xC0
inline constexpr DWORD OBEX_HDR_NAME = 0x00004;        // 0x01
inline constexpr DWORD OBEX_HDR_TYPE = 0x00008;        // 0x42
inline constexpr DWORD OBEX_HDR_LENGTH = 0x00010;      // 0xC3
inline constexpr DWORD OBEX_HDR_OBJ_CLASS = 0x00020;   // 0x4F
inline constexpr DWORD OBEX_HDR_TARGET = 0x00040;      // 0x46
inline constexpr DWORD OBEX_HDR_WHO = 0x00080;         // 0x4A
inline constexpr DWORD OBEX_HDR_TIME = 0x00100;        // 0x44 ISO 8601 text form
inline constexpr DWORD OBEX_HDR_TIME4 = 0x00200;       // 0xC4 4-byte form
inline constexpr DWORD OBEX_HDR_DESCR = 0x00400;       // 0x05
inline constexpr DWORD OBEX_HDR_AUTH_RESP = 0x00800;   // 0x4E
inline constexpr DWORD OBEX_HDR_AUTH_CHAL = 0x01000;   // 0x4D
inline constexpr DWORD OBEX_HDR_HTTP = 0x02000;        // 0x47
inline constexpr DWORD OBEX_HDR_APP_PARAMS = 0x04000;  // 0x4C
inline constexpr DWORD OBEX_HDR_USER = 0x08000;        // 0x30..0x3F in any class
inline constexpr DWORD OBEX_HDR_BODY = 0x10000;        // 0x48
inline constexpr DWORD OBEX_HDR_END_BODY = 0x20000;    // 0x49
inline constexpr DWORD OBEX_HDR_ALL = 0x3FFFF;

// Bits a user may not set in a record it hands to the engine: the Connection ID (the engine
// inserts its own), the 4-byte Time (users give the text form) and everything above bit 17.
inline constexpr DWORD OBEX_HDR_USER_FORBIDDEN = 0xFFFC0201;
// Mask applied to records delivered to users: no Connection ID, no 4-byte Time bit.
inline constexpr DWORD OBEX_HDR_DELIVER_MASK = 0x3FDFE;

// Header ids on the wire. The top two bits give the encoding class.
inline constexpr BYTE OBEX_HI_COUNT = 0xC0;
inline constexpr BYTE OBEX_HI_NAME = 0x01;
inline constexpr BYTE OBEX_HI_TYPE = 0x42;
inline constexpr BYTE OBEX_HI_LENGTH = 0xC3;
inline constexpr BYTE OBEX_HI_TIME = 0x44;
inline constexpr BYTE OBEX_HI_TIME4 = 0xC4;
inline constexpr BYTE OBEX_HI_DESCR = 0x05;
inline constexpr BYTE OBEX_HI_TARGET = 0x46;
inline constexpr BYTE OBEX_HI_HTTP = 0x47;
inline constexpr BYTE OBEX_HI_BODY = 0x48;
inline constexpr BYTE OBEX_HI_END_BODY = 0x49;
inline constexpr BYTE OBEX_HI_WHO = 0x4A;
inline constexpr BYTE OBEX_HI_CONN_ID = 0xCB;
inline constexpr BYTE OBEX_HI_APP_PARAMS = 0x4C;
inline constexpr BYTE OBEX_HI_AUTH_CHAL = 0x4D;
inline constexpr BYTE OBEX_HI_AUTH_RESP = 0x4E;
inline constexpr BYTE OBEX_HI_OBJ_CLASS = 0x4F;

inline constexpr BYTE OBEX_HI_CLASS_MASK = 0xC0;
inline constexpr BYTE OBEX_HI_CLASS_TEXT = 0x00;   // 16-bit length, UTF-16 units big-endian
inline constexpr BYTE OBEX_HI_CLASS_BYTES = 0x40;  // 16-bit length, bytes
inline constexpr BYTE OBEX_HI_CLASS_BYTE1 = 0x80;  // one byte
inline constexpr BYTE OBEX_HI_CLASS_BYTE4 = 0xC0;  // four bytes big-endian
inline constexpr BYTE OBEX_HI_USER_FIRST = 0x30;   // low six bits of user-defined ids
inline constexpr BYTE OBEX_HI_USER_LAST = 0x3F;

inline bool obex_is_user_hi(BYTE id) {
    BYTE low = id & 0x3F;
    return low >= OBEX_HI_USER_FIRST && low <= OBEX_HI_USER_LAST;
}

inline constexpr int OBEX_MAX_TARGETS = 3;
inline constexpr int OBEX_MAX_HTTP = 3;
inline constexpr int OBEX_MAX_TRIPLETS = 3;
inline constexpr int OBEX_MAX_USER_HDRS = 4;

// time_kind values.
inline constexpr BYTE OBEX_TIME_NONE = 0;
inline constexpr BYTE OBEX_TIME_LOCAL = 1;  // local time, or the 4-byte form
inline constexpr BYTE OBEX_TIME_UTC = 2;    // text form ending in 'Z'

struct tOBEX_TRIPLET {
    BYTE tag;
    BYTE len;    // 0 to 255
    BYTE* data;  // NULL when len is 0
};

// A user-defined header. The class of id decides the fields: text (0x00) len in 16-bit units
// and data a buffer of units; byte sequence (0x40) len in bytes and data a buffer; one byte
// (0x80) len 1 and value the byte; four bytes (0xC0) len 4 and value the number.
struct tOBEX_USER_HDR {
    BYTE id;
    WORD len;
    DWORD value;
    BYTE* data;
};

struct tOBEX_SEQ {
    DWORD len;
    BYTE* data;
};

struct tOBEX_HEADERS {
    DWORD flags;  // presence mask
    DWORD conn_id;
    DWORD count;
    DWORD name_len;  // 16-bit units, the terminating NUL unit included
    WCHAR* name;     // units in host order
    DWORD type_len;
    BYTE* type;
    DWORD length;
    DWORD obj_class_len;
    BYTE* obj_class;
    DWORD target_count;  // 0 to 3
    tOBEX_SEQ targets[OBEX_MAX_TARGETS];
    DWORD who_len;
    BYTE* who;
    DWORD time;  // seconds since 1970
    BYTE time_kind;
    DWORD descr_len;  // 16-bit units, NUL included
    WCHAR* descr;
    DWORD auth_chal_count;
    tOBEX_TRIPLET auth_chal[OBEX_MAX_TRIPLETS];
    DWORD auth_resp_count;
    tOBEX_TRIPLET auth_resp[OBEX_MAX_TRIPLETS];
    DWORD http_count;
    tOBEX_SEQ http[OBEX_MAX_HTTP];
    DWORD app_param_count;
    tOBEX_TRIPLET app_params[OBEX_MAX_TRIPLETS];
    DWORD user_count;  // 0 to 4
    tOBEX_USER_HDR user[OBEX_MAX_USER_HDRS];
    DWORD body_len;  // Body or End of Body
    BYTE* body;
};

// A new cleared record from the GKI pools, or NULL when no buffer is free.
tOBEX_HEADERS* OBEX_AllocHeaders();
// Frees a record and the buffers of its present headers; NULL does nothing.
void OBEX_FreeHeaders(tOBEX_HEADERS* record);
// A buffer for header data, or NULL for length 0 or when no buffer is free.
BYTE* OBEX_GetBuf(WORD length);
void OBEX_FreeBuf(void* buffer);

// Deep copy without the Connection ID; NULL when a buffer cannot be had.
tOBEX_HEADERS* obex_copy_headers(const tOBEX_HEADERS* record);
// Removes the header kinds named by mask (bits 0 and 9 are never touched); frees their buffers
// when free_buffers is non-zero.
void OBEX_RemoveHeaders(tOBEX_HEADERS* record, DWORD mask, BOOLEAN free_buffers);

// Compares the Type with a text, ASCII letters without case: 0 when equal, else the difference
// (text minus Type) at the first mismatch; 1 when there is no usable Type.
int OBEX_CompareTypeHeader(const tOBEX_HEADERS* record, const char* text);
BOOL OBEX_HasNameHeader(const tOBEX_HEADERS* record);
BOOL OBEX_NoNameHeader(const tOBEX_HEADERS* record);
int obex_stricmp(const char* a, const char* b);

// Checks of a record a user hands in: forbidden bits, Body with End of Body, user-defined ids,
// counts, and headers whose non-zero length has no buffer. Made before any copy.
tOBEX_ERRORS obex_check_user_headers(const tOBEX_HEADERS* record);
// Checks of the record that will be sent: Name and Description end in a NUL unit.
tOBEX_ERRORS obex_check_send_headers(const tOBEX_HEADERS* record);
