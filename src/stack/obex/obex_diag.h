// The OBEX engine's diagnostic lines: error returns, API calls and callbacks with their
// arguments, core events, and dumps of header records. Every line goes to the debug trace under
// the OBEX level byte. Secrets and user data never reach it: authentication triplets and Body
// headers show their tags and lengths only.
#pragma once

#include "win32/types.h"
#include "stack/obex/obex_errors.h"
#include "stack/obex/obex_headers.h"

// "OBEX: %s: %d: Error code = %s", level 1 for a failure and 3 for success; returns err.
tOBEX_ERRORS obex_error_trace(const char* file, int line, tOBEX_ERRORS err);

void obex_dump_headers(const tOBEX_HEADERS* headers);
// Hex and printable columns, ten bytes a line, at most 100 bytes.
void obex_dump_bytes(const BYTE* data, DWORD len);
void obex_dump_unicode(const WCHAR* text, DWORD units);

// Argument lines of the call and callback traces (level 3): "%20s : value".
void obex_trace_title(const char* text);
void obex_trace_arg_handle(const char* label, DWORD value);
void obex_trace_arg_flag(const char* label, DWORD value);
void obex_trace_arg_present(const char* label, const void* pointer);
void obex_trace_arg_scn(const char* label, BYTE scn);
void obex_trace_arg_mtu(const char* label, WORD mtu);
void obex_trace_arg_addr(const char* label, const BYTE* bd_addr);
void obex_trace_arg_err(const char* label, DWORD err);
void obex_trace_arg_rsp(const char* label, DWORD rsp_code);
void obex_trace_arg_number(const char* label, DWORD value);
// The "Headers" line and the dump of the record.
void obex_trace_arg_headers(const tOBEX_HEADERS* headers);

// Core event lines (level 4): the handle lines follow the text.
void obex_trace_core_event(const char* text, bool server, DWORD handle, DWORD session);
