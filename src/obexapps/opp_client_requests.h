// The object push requests a client sends over GOEP: the CONNECT (no Target), a PUT of one
// block of an object and a GET of a peer's default object of a type. The client engine registers
// as well-behaved, so every record and buffer handed in belongs to the engine afterwards, whatever
// the result; names and types are copied.
#pragma once

#include "stack/obex/obex_capi.h"
#include "stack/obex/obex_headers.h"
#include "win32/types.h"

tOBEX_ERRORS OPP_SendOpenReq(tOBEX_HANDLE client, tOBEX_HANDLE* session, BYTE scn,
                             const BYTE* peer, tOBEX_HEADERS* headers);
// body: a GKI buffer of body_len bytes that the record takes, or null. Name only when given,
// Length only when total_len is not 0; End of Body when final, else Body.
tOBEX_ERRORS OPP_SendPushReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE final,
                             const WCHAR* name, BYTE* body, DWORD body_len, DWORD total_len,
                             tOBEX_HEADERS* headers);
// type: an ANSI MIME type or null; it travels with its NUL.
tOBEX_ERRORS OPP_SendPullReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE final,
                             const WCHAR* name, const char* type, tOBEX_HEADERS* headers);
