// OBEX packets: the per-packet context, the fixed parts of requests and responses, and the
// pool buffers packets live in.
#pragma once

#include "win32/types.h"
#include "stack/obex/obex_errors.h"
#include "stack/obex/obex_headers.h"

// Request opcodes, without the final bit.
inline constexpr BYTE OBEX_REQ_CONNECT = 0x00;
inline constexpr BYTE OBEX_REQ_DISCONNECT = 0x01;
inline constexpr BYTE OBEX_REQ_PUT = 0x02;
inline constexpr BYTE OBEX_REQ_GET = 0x03;
inline constexpr BYTE OBEX_REQ_SETPATH = 0x05;
inline constexpr BYTE OBEX_REQ_ABORT = 0x7F;

inline constexpr BYTE OBEX_VERSION = 0x10;

// Fixed part of every packet (multi-byte fields big-endian):
//   0     opcode or response code, 0x80 added when final
//   1..2  packet length, the whole packet
// CONNECT request and response add:
//   3     version 0x10
//   4     flags 0x00
//   5..6  maximum packet length the sender accepts
// SETPATH request adds:
//   3     flags: bit 0 back up one folder, bit 1 do not create
//   4     constants 0x00
inline constexpr int OBEX_OFF_CODE = 0;
inline constexpr int OBEX_OFF_LEN = 1;
inline constexpr int OBEX_OFF_VERSION = 3;
inline constexpr int OBEX_OFF_CONN_FLAGS = 4;
inline constexpr int OBEX_OFF_MTU = 5;
inline constexpr int OBEX_OFF_SP_FLAGS = 3;
inline constexpr int OBEX_OFF_SP_CONSTS = 4;
inline constexpr WORD OBEX_BASE_PKT_LEN = 3;
inline constexpr WORD OBEX_SETPATH_PKT_LEN = 5;
inline constexpr WORD OBEX_CONNECT_PKT_LEN = 7;

inline constexpr BYTE OBEX_SP_BACKUP = 0x01;
inline constexpr BYTE OBEX_SP_NO_CREATE = 0x02;

// Packet lengths: no peer may ask for less than 255, and no packet here exceeds 0x4000.
inline constexpr WORD OBEX_MIN_MTU = 255;
inline constexpr WORD OBEX_MAX_MTU = 0x4000;

// A packet buffer is a GKI buffer from the largest pool whose user area starts with a
// StackMsgHeader: its length is the packet's byte count (the bytes held, while a port is
// receiving) and its offset tells where behind the header the packet starts. A port assembles
// a packet by writing at obex_pkt_bytes() and setting the bytes held with obex_pkt_set_len();
// the decoders read no byte beyond that count.
inline constexpr BYTE OBEX_PKT_POOL = 3;
inline constexpr WORD OBEX_PKT_OFFSET = 14;

struct tOBEX_PKT_CTX {
    BYTE final;              // final bit (request: the final flag the user asked for)
    tOBEX_SEQ time_text;     // ISO 8601 text of a Time header while encoding
    BYTE backup;             // SETPATH flag bit 0
    BYTE no_create;          // SETPATH flag bit 1
    tOBEX_HEADERS* headers;  // headers still to send, or headers received
    BYTE* packet;            // packet buffer (see above)
    BYTE* leftover;          // part of an encoded packet the port has not yet taken
    WORD leftover_len;
    WORD packet_len;  // length field once read; while encoding the length built so far
    BYTE opcode;      // request opcode without the final bit
    DWORD rsp_code;   // response code without the final bit, 0 while unknown
    BYTE error_rsp;   // received response code lies in an error class
};

// What the codec reads of a session.
struct tOBEX_LINK {
    BYTE uses_conn_id;  // packets carry the Connection ID below
    DWORD conn_id;
    WORD tx_mtu;     // the peer's maximum packet length
    WORD local_mtu;  // the maximum this side advertises in CONNECT packets
};

// A new packet buffer from the largest pool, header cleared, offset 14, length 0.
BYTE* obex_pkt_get_buffer();
// A packet buffer holding a copy of bytes; NULL when none is free or the bytes do not fit.
BYTE* obex_pkt_from_bytes(const BYTE* bytes, size_t len);
// First byte of the packet in a buffer, its byte count, and the room behind its offset.
BYTE* obex_pkt_bytes(BYTE* buffer);
WORD obex_pkt_len(const BYTE* buffer);
void obex_pkt_set_len(BYTE* buffer, WORD len);
size_t obex_pkt_capacity(BYTE* buffer);

// Frees the time text, the header record with its buffers and the packet buffer of a
// context, and clears every field.
void obex_free_pkt_ctx(tOBEX_PKT_CTX* ctx);

inline WORD obex_get_be16(const BYTE* p) {
    return static_cast<WORD>((p[0] << 8) | p[1]);
}
inline DWORD obex_get_be32(const BYTE* p) {
    return (DWORD{p[0]} << 24) | (DWORD{p[1]} << 16) | (DWORD{p[2]} << 8) | p[3];
}
inline void obex_put_be16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
}
inline void obex_put_be32(BYTE* p, DWORD v) {
    p[0] = static_cast<BYTE>(v >> 24);
    p[1] = static_cast<BYTE>(v >> 16);
    p[2] = static_cast<BYTE>(v >> 8);
    p[3] = static_cast<BYTE>(v);
}
