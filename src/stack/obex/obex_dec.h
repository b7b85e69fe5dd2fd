// Decoder of received OBEX packets: checks the fixed part against the bytes received and turns
// the headers into a header record. Runs in the BTU task.
#pragma once

#include "win32/types.h"
#include "stack/obex/obex_errors.h"
#include "stack/obex/obex_headers.h"
#include "stack/obex/obex_pkt.h"

// Checks a reassembled request in ctx->packet and decodes its headers into ctx->headers. For
// CONNECT, peer_mtu receives the peer's maximum packet length (255 to 0x4000), else 0.
// OBEX_ERROR for a bad fixed part, OBEX_ERR_HEADER for a bad header, OBEX_ERR_RESOURCES when no
// buffer could be had.
tOBEX_ERRORS obex_decode_request(tOBEX_PKT_CTX* ctx, WORD* peer_mtu);

// The same for a response. connect_outstanding tells that the response answers a CONNECT
// request; then a packet of at least 7 bytes is read in the CONNECT form (is_connect set and
// peer_mtu filled), and a shorter one only when it is a refusal. is_connect may be NULL.
tOBEX_ERRORS obex_decode_response(tOBEX_PKT_CTX* ctx, WORD* peer_mtu, BOOLEAN connect_outstanding,
                                  BOOLEAN* is_connect);

// Decodes the headers from offset start to the end of the packet into ctx->headers.
tOBEX_ERRORS obex_decode_headers(tOBEX_PKT_CTX* ctx, WORD start);

// Decodes a run of headers held in len bytes into record (which must be cleared); never reads
// outside the bytes given.
tOBEX_ERRORS obex_decode_header_bytes(const BYTE* bytes, size_t len, tOBEX_HEADERS* record);

// Splits the value of an Application Parameters or Authenticate header into triplets appended
// to list (at most 3 in all); *count is raised for each.
tOBEX_ERRORS obex_decode_triplets(const BYTE* value, size_t len, tOBEX_TRIPLET* list, DWORD* count);
