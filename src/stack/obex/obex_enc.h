// Encoder of OBEX requests and responses: builds one packet at a time, no longer than the
// peer accepts, from a packet context and its header record. Runs in the BTU task.
#pragma once

#include "win32/types.h"
#include "stack/obex/obex_errors.h"
#include "stack/obex/obex_headers.h"
#include "stack/obex/obex_pkt.h"

// Builds the next request packet from ctx (opcode, final, backup, no_create, headers) into a
// new buffer in ctx->packet. Headers that did not fit stay in ctx->headers and the packet goes
// out without the final bit; ctx->headers is NULL once everything is sent.
// OBEX_ERR_TOO_BIG when not even one header fits into a packet of the peer's size.
tOBEX_ERRORS obex_encode_request(tOBEX_PKT_CTX* ctx, const tOBEX_LINK& link);

// Builds the next response packet from ctx (rsp_code, headers); answered is the opcode of the
// request being answered. A GET answered with OK while headers are left goes out as 0x90
// (Continue) so that the peer asks for the rest.
tOBEX_ERRORS obex_encode_response(tOBEX_PKT_CTX* ctx, const tOBEX_LINK& link, BYTE answered);

// Appends to ctx->packet (ctx->packet_len bytes so far) as many headers of ctx->headers as fit.
tOBEX_ERRORS obex_encode_headers(tOBEX_PKT_CTX* ctx, const tOBEX_LINK& link);

// The packet size used towards a peer: at least 255, at most 0x4000.
WORD obex_effective_mtu(WORD tx_mtu);
