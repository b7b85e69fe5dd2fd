// ISO 8601 basic form of the OBEX Time header: "YYYYMMDDTHHMMSS" in local time, or with a
// trailing 'Z' in UTC.
#pragma once

#include "win32/types.h"
#include "stack/obex/obex_errors.h"
#include "stack/obex/obex_headers.h"

// Parses a NUL-terminated text into seconds since 1970 and a time_kind (OBEX_TIME_LOCAL, or
// OBEX_TIME_UTC with the 'Z'); OBEX_ERR_HEADER when the text is not such a time.
tOBEX_ERRORS obex_iso8601_to_time(const char* text, DWORD* seconds, BYTE* kind);

// Writes the text for seconds into a new buffer held by text (15 characters, or 16 with 'Z'
// for OBEX_TIME_UTC, then a NUL); OBEX_ERROR when no buffer is free or the time cannot be
// broken down.
tOBEX_ERRORS obex_time_to_iso8601(tOBEX_SEQ* text, DWORD seconds, BYTE kind);

inline constexpr size_t OBEX_ISO8601_LOCAL_LEN = 15;
inline constexpr size_t OBEX_ISO8601_UTC_LEN = 16;
