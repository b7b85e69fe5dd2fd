#include <cstring>

#include "stack/obex/obex_port_path.h"
#include "stack/obex/obex_trace.h"

namespace {

// The receive buffer of a port: the packet assembled so far.
struct RxView {
    BYTE* bytes;
    WORD held;
};

RxView rx_view(tOBEX_PKT_CTX& rx) {
    return {obex_pkt_bytes(rx.packet), obex_pkt_len(rx.packet)};
}

void drop_first_byte(tOBEX_PKT_CTX& rx) {
    RxView v = rx_view(rx);
    if (v.held > 1) {
        std::memmove(v.bytes, v.bytes + 1, v.held - 1);
    }
    obex_pkt_set_len(rx.packet, static_cast<WORD>(v.held - 1));
    rx.rsp_code = 0;
    rx.packet_len = 0;
    rx.opcode = 0;
    rx.final = 0;
    rx.error_rsp = 0;
}

bool valid_length(WORD len) {
    return len >= OBEX_BASE_PKT_LEN && len <= OBEX_MAX_MTU && len != 4;
}

bool valid_response_code(BYTE b) {
    if ((b & OBEX_FINAL_BIT) == 0) {
        return false;
    }
    const BYTE code = b & 0x7F;
    return code == RSP_CONTINUE || obex_rsp_is_success(code) || obex_rsp_is_error(code);
}

// Reads what the packet being assembled still lacks: the first byte, then the length, then the
// rest. Returns false when nothing more could be read.
bool read_more(WORD handle, tOBEX_PKT_CTX& rx, ObexPortRole role) {
    RxView v = rx_view(rx);
    WORD want;
    if (v.held == 0) {
        want = 1;
    } else if (v.held < OBEX_BASE_PKT_LEN) {
        want = static_cast<WORD>(OBEX_BASE_PKT_LEN - v.held);
    } else {
        want = static_cast<WORD>(rx.packet_len - v.held);
    }
    WORD count = 0;
    int status = obex_port().read_data(handle, v.bytes + v.held, want, &count);
    if (status != 0) {
        OBEX_TRACE(2, "OBEX ERROR - Error %d returned from PORT_Read_Data", status);
    }
    if (role == ObexPortRole::kServer) {
        OBEX_TRACE(4, "OBEX:  PORT_ReadData returned %d bytes", count);
    }
    if (count == 0) {
        return false;
    }
    if (count > want) {
        count = want;  // a port that claims more than it was asked for is not believed
    }
    obex_pkt_set_len(rx.packet, static_cast<WORD>(v.held + count));
    return true;
}

enum class Framing { kNeedMore, kComplete };

// Checks the framing of what is held, dropping bytes that cannot start a packet. A server
// accepts any first byte as an opcode so that a packet it does not know is skipped whole.
Framing frame(tOBEX_PKT_CTX& rx, ObexPortRole role) {
    for (;;) {
        RxView v = rx_view(rx);
        if (v.held == 0) {
            return Framing::kNeedMore;
        }
        const BYTE b0 = v.bytes[0];
        if (role == ObexPortRole::kServer) {
            rx.opcode = b0 & 0x7F;
            rx.final = (b0 & OBEX_FINAL_BIT) ? 1 : 0;
        } else {
            if (!valid_response_code(b0)) {
                drop_first_byte(rx);
                continue;
            }
            rx.rsp_code = b0 & 0x7F;
            rx.final = 1;
            rx.error_rsp = obex_rsp_is_error(rx.rsp_code) ? 1 : 0;
        }
        if (v.held < OBEX_BASE_PKT_LEN) {
            return Framing::kNeedMore;
        }
        const WORD len = obex_get_be16(v.bytes + OBEX_OFF_LEN);
        if (!valid_length(len)) {
            drop_first_byte(rx);
            continue;
        }
        rx.packet_len = len;
        return v.held >= len ? Framing::kComplete : Framing::kNeedMore;
    }
}

}  // namespace

void obex_read_port_packets(WORD handle, ObexPortRole role,
                            const std::function<tOBEX_PKT_CTX*()>& rx_of,
                            const std::function<void()>& on_packet) {
    for (;;) {
        tOBEX_PKT_CTX* rx = rx_of();
        if (rx == nullptr) {
            return;
        }
        if (rx->packet == nullptr) {
            *rx = {};
            rx->packet = obex_pkt_get_buffer();
            if (rx->packet == nullptr) {
                OBEX_TRACE(2, "OBEX ERROR - No GKI Buffers");
                return;
            }
        }
        if (obex_pkt_len(rx->packet) == 0) {
            rx->rsp_code = 0;
            rx->packet_len = 0;
            rx->final = 0;
            rx->error_rsp = 0;
        }
        if (!read_more(handle, *rx, role)) {
            return;
        }
        if (frame(*rx, role) == Framing::kComplete) {
            on_packet();
        }
    }
}
