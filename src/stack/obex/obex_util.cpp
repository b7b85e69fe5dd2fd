#include "stack/obex/obex_util.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "stack/obex/obex_dec.h"
#include "stack/obex/obex_diag.h"
#include "stack/obex/obex_enc.h"
#include "stack/obex/obex_int.h"
#include "stack/obex/obex_trace.h"
#include "stack/rfcomm/port.h"

namespace {

// The RFCOMM port layer's own functions.
const ObexPortOps kDefaultPortOps = {
    RFCOMM_CreateConnection, RFCOMM_RemoveConnection, PORT_SetEventCallback, PORT_SetEventMask,
    PORT_ReadData,           PORT_WriteData,          PORT_ClearError,       PORT_CheckConnection};

const ObexPortOps* g_port_ops = &kDefaultPortOps;
std::atomic<bool> g_initialised{false};  // read by callers on their own threads

ObexClientPort g_client_ports[OBEX_NUM_CLIENT_PORTS];
ObexServerPort g_server_ports[OBEX_NUM_SERVER_PORTS];

constexpr BYTE kAnyPeer[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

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

bool supported_request(BYTE opcode) {
    switch (opcode) {
        case OBEX_REQ_CONNECT:
        case OBEX_REQ_DISCONNECT:
        case OBEX_REQ_PUT:
        case OBEX_REQ_GET:
        case OBEX_REQ_SETPATH:
        case OBEX_REQ_ABORT:
            return true;
        default:
            return false;
    }
}

// Reads what the packet being assembled still lacks: the first byte, then the length, then the
// rest. Returns false when nothing more could be read.
bool read_more(WORD handle, tOBEX_PKT_CTX& rx, bool server) {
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
    if (server) {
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
Framing frame(tOBEX_PKT_CTX& rx, bool server) {
    for (;;) {
        RxView v = rx_view(rx);
        if (v.held == 0) {
            return Framing::kNeedMore;
        }
        const BYTE b0 = v.bytes[0];
        if (server) {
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

// ---------------------------------------------------------------------------------------------
// Client ports

int find_client_port(WORD handle) {
    for (int i = 0; i < OBEX_NUM_CLIENT_PORTS; ++i) {
        if (g_client_ports[i].in_use && g_client_ports[i].handle == handle) {
            return i;
        }
    }
    return -1;
}

template <typename F>
void for_each_client_session(F f) {
    ObexClientTable& t = obex_client_table();
    for (ObexClientBlock& c : t.clients) {
        if (!c.in_use) {
            continue;
        }
        for (ObexClientSession& s : c.sessions) {
            if (s.in_use && !f(c, s)) {
                return;
            }
        }
    }
}

bool client_port_live(int index, WORD handle) {
    return g_client_ports[index].in_use && g_client_ports[index].handle == handle;
}

void deliver_response(int index, WORD peer_mtu, BOOLEAN is_connect) {
    ObexClientPort& p = g_client_ports[index];
    tOBEX_HEADERS* h = p.rx.headers;
    ObexClientBlock* client = nullptr;
    ObexClientSession* session = nullptr;
    if (h != nullptr && (h->flags & OBEX_HDR_CONN_ID)) {
        OBEX_TRACE(4, "OBEX:  Received packet with Connection ID %u", h->conn_id);
        for_each_client_session([&](ObexClientBlock& c, ObexClientSession& s) {
            if (!s.port_bound || s.port_index != index) {
                return true;
            }
            bool match = is_connect ? s.state == OBEX_CS_CONNECT_REQ_SENT
                                    : (s.uses_conn_id && s.conn_id == h->conn_id);
            if (match) {
                client = &c;
                session = &s;
                return false;
            }
            return true;
        });
    } else {
        OBEX_TRACE(4, "OBEX:  Received packet without Connection ID");
        if (p.sessions > 1) {
            obex_free_pkt_ctx(&p.rx);
            OBEX_TRACE(2,
                       "OBEX:  Dropping packet without Connection ID on multisession port "
                       "with handle %d",
                       p.handle);
            return;
        }
        for_each_client_session([&](ObexClientBlock& c, ObexClientSession& s) {
            if (s.port_bound && s.port_index == index) {
                client = &c;
                session = &s;
                return false;
            }
            return true;
        });
    }
    if (session == nullptr) {
        obex_free_pkt_ctx(&p.rx);
        OBEX_TRACE(2,
                   "OBEX:  Cannot find session for response received on port %d - Dropping "
                   "packet",
                   p.handle);
        return;
    }
    if (is_connect) {
        session->tx_mtu = peer_mtu > OBEX_MAX_MTU ? OBEX_MAX_MTU : peer_mtu;
        if (h != nullptr && (h->flags & OBEX_HDR_CONN_ID)) {
            session->uses_conn_id = 1;
            session->conn_id = h->conn_id;
        }
    }
    // A response the session has not consumed yet (one that reached PARTIAL_SENT) goes now.
    obex_free_pkt_ctx(&session->rsp);
    session->rsp = p.rx;
    p.rx = {};
    if (session->timer_running) {
        obex_client_start_timer(session, 180);
    }
    OBEX_FreeBuf(session->rsp.packet);
    session->rsp.packet = nullptr;
    if (session->rsp.headers != nullptr) {
        session->rsp.headers->flags &= OBEX_HDR_DELIVER_MASK;
    }
    obex_client_sm(client, session, ET_TRAN_RESP);
}

// Whether a complete packet on a port with a CONNECT outstanding is that CONNECT's answer. A
// port shared by Connection ID carries the other sessions' answers meanwhile: such an answer
// starts with the Connection ID header of one of them where a CONNECT answer has its version.
bool is_connect_answer(int index, const tOBEX_PKT_CTX& rx) {
    const BYTE* bytes = obex_pkt_bytes(rx.packet);
    if (obex_pkt_len(rx.packet) < 3 + 5 || bytes[3] != 0xCB) {
        return true;
    }
    const DWORD conn_id = (static_cast<DWORD>(bytes[4]) << 24) | (bytes[5] << 16) |
                          (bytes[6] << 8) | bytes[7];
    bool other_session = false;
    for_each_client_session([&](ObexClientBlock&, ObexClientSession& s) {
        other_session = s.port_bound && s.port_index == index &&
                        s.state != OBEX_CS_CONNECT_REQ_SENT && s.uses_conn_id &&
                        s.conn_id == conn_id;
        return !other_session;
    });
    return !other_session;
}

void read_client_port(int index) {
    ObexClientPort& p = g_client_ports[index];
    const WORD handle = p.handle;
    for (;;) {
        if (!client_port_live(index, handle)) {
            return;
        }
        if (p.rx.packet == nullptr) {
            p.rx = {};
            p.rx.packet = obex_pkt_get_buffer();
            if (p.rx.packet == nullptr) {
                OBEX_TRACE(2, "OBEX ERROR - No GKI Buffers");
                return;
            }
        }
        if (obex_pkt_len(p.rx.packet) == 0) {
            p.rx.rsp_code = 0;
            p.rx.packet_len = 0;
            p.rx.final = 0;
            p.rx.error_rsp = 0;
        }
        if (!read_more(handle, p.rx, false)) {
            return;
        }
        if (frame(p.rx, false) != Framing::kComplete) {
            continue;
        }
        WORD peer_mtu = 0;
        BOOLEAN is_connect = 0;
        const BOOLEAN connect_form = p.connect_outstanding && is_connect_answer(index, p.rx);
        tOBEX_ERRORS err = obex_decode_response(&p.rx, &peer_mtu, connect_form, &is_connect);
        switch (err) {
            case OBEX_SUCCESS:
                deliver_response(index, peer_mtu, is_connect);
                break;
            case OBEX_ERR_RESOURCES:
                obex_free_pkt_ctx(&p.rx);
                OBEX_TRACE(2, "OBEX:  Dropping OBEX response due to lack of resources");
                break;
            default:
                // The packet was framed; its bytes are skipped whole rather than searched for a
                // packet start, which would read the payload as protocol.
                obex_free_pkt_ctx(&p.rx);
                OBEX_TRACE(2, "OBEX:  Dropping invalid OBEX response on port %d", handle);
                break;
        }
    }
}

// The name a port event is traced under: the one the engine acts on first.
const char* port_event_name(DWORD events) {
    if (events & PORT_EV_CONNECT_ERR) {
        return "Connect Error";
    }
    if (events & PORT_EV_TXEMPTY) {
        return "Tx Empty";
    }
    if (events & PORT_EV_RXCHAR) {
        return "Data Received";
    }
    if (events & PORT_EV_FC) {
        return "Flow Control";
    }
    return "Unknown";
}

void trace_transport_event(DWORD events, WORD handle, bool server, DWORD owner, DWORD session) {
    if (OBEX_GetTraceLevel() >= 4) {
        char text[96];
        std::snprintf(text, sizeof(text), "OBEX received '%s' event from transport with handle %d",
                      port_event_name(events), handle);
        obex_trace_core_event(text, server, owner, session);
    }
}

void obex_rcv_client_port_evt(DWORD events, WORD handle) {
    int index = find_client_port(handle);
    if (index < 0) {
        OBEX_TRACE(4, "OBEX:  PORT event %#x for closed port handle %d ignored", events, handle);
        return;
    }
    ObexClientPort& p = g_client_ports[index];
    trace_transport_event(events, handle, false,
                          p.active_client != nullptr ? p.active_client->handle : 0,
                          p.active_session != nullptr ? p.active_session->handle : 0);
    if (events & 0x08000) {
        OBEX_TRACE(2, "OBEX:  Connect Error for port handle %d", handle);
        WORD errors = 0;
        BYTE status[8] = {};
        obex_port().clear_error(handle, &errors, status);
        p.in_use = 0;
        obex_free_pkt_ctx(&p.rx);
        p.active_client = nullptr;
        p.active_session = nullptr;
        for_each_client_session([&](ObexClientBlock& c, ObexClientSession& s) {
            if (s.port_bound && s.port_index == index) {
                obex_client_sm(&c, &s, ET_TRAN_NOTICE);
            }
            return true;
        });
        obex_port().set_event_mask(handle, 0);
        obex_port().set_event_callback(handle, nullptr);
        obex_port().remove_connection(handle);
        if (p.sessions == 0) {
            p = {};
        }
        return;
    }
    if (events & 0x00004) {
        OBEX_TRACE(5, "OBEX:  obex_rcv_client_port_evt - Port Tx Empty");
        ObexClientSession* s = p.active_session;
        ObexClientBlock* c = p.active_client;
        if (s != nullptr && c != nullptr) {
            OBEX_TRACE(5, "write_complete_pend: %d, state: %d", s->close_after_send, s->state);
            if (s->state == OBEX_CS_PARTIAL_SENT) {
                obex_client_sm(c, s, OBEX_LS_ET_DATA_ENABLE);
            } else if (s->close_after_send) {
                s->close_after_send = 0;
                OBEX_TRACE(4, "Port Tx Empty tx_mtu:%d", s->tx_mtu);
                p.active_client = nullptr;
                p.active_session = nullptr;
                obex_client_sm(c, s, ET_TRAN_COMP);
            } else {
                OBEX_TRACE(5, "--------- clear active ---------- !!!");
                p.active_client = nullptr;
                p.active_session = nullptr;
            }
            if (c->in_use && s->in_use) {
                obex_client_drain_queue(c, s);
            }
        }
    }
    if ((events & 0x00001) && client_port_live(index, handle)) {
        read_client_port(index);
    }
    if ((events & 0x10000) && client_port_live(index, handle)) {
        if (events & 0x20000) {
            OBEX_TRACE(5, "!!! flow control event - FCS SET ----");
            if (p.active_session != nullptr && p.active_client != nullptr) {
                ObexClientBlock* c = p.active_client;
                ObexClientSession* s = p.active_session;
                obex_client_sm(c, s, OBEX_LS_ET_DATA_ENABLE);
                if (c->in_use && s->in_use) {
                    obex_client_drain_queue(c, s);
                }
            }
        } else {
            OBEX_TRACE(5, "!!! flow control event - FCS not SET!!!!!!!");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Server ports

int find_server_port(WORD handle) {
    for (int i = 0; i < OBEX_NUM_SERVER_PORTS; ++i) {
        if (g_server_ports[i].in_use && g_server_ports[i].handle == handle) {
            return i;
        }
    }
    return -1;
}

bool server_port_live(int index, WORD handle) {
    return g_server_ports[index].in_use && g_server_ports[index].handle == handle;
}

ObexServerSession* entry_session(int index, ObexServerBlock** server) {
    ObexServerPort& p = g_server_ports[index];
    ObexServerBlock& srv = obex_server_table().servers[p.server_index];
    *server = &srv;
    return &srv.sessions[p.session_index];
}

// The answer of the port itself to a request no session takes (or cannot be served).
void answer_unclaimed(int index, BYTE rsp_code) {
    ObexServerPort& p = g_server_ports[index];
    tOBEX_PKT_CTX scratch{};
    scratch.rsp_code = rsp_code;
    tOBEX_LINK link{};
    link.tx_mtu = OBEX_MAX_MTU;
    link.local_mtu = 0;
    const BYTE answered = p.rx.opcode;
    if (p.rx.headers != nullptr && (p.rx.headers->flags & OBEX_HDR_CONN_ID)) {
        link.uses_conn_id = 1;
        link.conn_id = p.rx.headers->conn_id;
        // The CONNECT form carries no Connection ID of its own: it goes in as a header.
        scratch.headers = OBEX_AllocHeaders();
        if (scratch.headers != nullptr) {
            scratch.headers->flags = OBEX_HDR_CONN_ID;
            scratch.headers->conn_id = link.conn_id;
        }
    }
    obex_free_pkt_ctx(&p.rx);
    tOBEX_ERRORS err = obex_encode_response(&scratch, link, answered);
    if (err != OBEX_SUCCESS) {
        OBEX_TRACE(5, "obex_encode_response failure: %d", err);
    } else {
        WORD written = 0;
        obex_port().write_data(p.handle, obex_pkt_bytes(scratch.packet),
                               obex_pkt_len(scratch.packet), &written);
    }
    obex_free_pkt_ctx(&scratch);
}

void deliver_request(int index, WORD peer_mtu) {
    ObexServerPort& p = g_server_ports[index];
    ObexServerBlock* server = nullptr;
    ObexServerSession* session = nullptr;
    const tOBEX_HEADERS* h = p.rx.headers;
    if (p.rx.opcode != OBEX_REQ_CONNECT) {
        session = obex_find_server_session(p.handle, p.rx, &server);
    } else if (h != nullptr && (h->flags & OBEX_HDR_CONN_ID)) {
        answer_unclaimed(index, RSP_BAD_REQUEST);
        return;
    } else {
        obex_select_server_session(index, h, &server, &session);
        if (session != nullptr) {
            session->tx_mtu = peer_mtu > OBEX_MAX_MTU ? OBEX_MAX_MTU : peer_mtu;
            session->local_mtu = OBEX_MAX_MTU;
        }
    }
    if (session == nullptr) {
        answer_unclaimed(index, RSP_SERVICE_UNAVAILABLE);
        return;
    }
    obex_free_pkt_ctx(&session->req);
    session->req = p.rx;
    p.rx = {};
    if (session->timer_running) {
        obex_server_start_timer(session, session->idle_timeout);
    }
    if (session->req.headers != nullptr) {
        session->req.headers->flags &= OBEX_HDR_DELIVER_MASK;
    }
    OBEX_FreeBuf(session->req.packet);
    session->req.packet = nullptr;
    obex_server_sm(server, session, ET_TRAN_REQ);
}

void read_server_port(int index) {
    const WORD handle = g_server_ports[index].handle;
    for (;;) {
        if (!server_port_live(index, handle)) {
            // A CONNECT taken by another server's session moves this entry to the channel's
            // next listening port; the rest of the stream is read by the entry that holds it.
            index = find_server_port(handle);
            if (index < 0) {
                return;
            }
        }
        ObexServerPort& p = g_server_ports[index];
        if (p.rx.packet == nullptr) {
            p.rx = {};
            p.rx.packet = obex_pkt_get_buffer();
            if (p.rx.packet == nullptr) {
                OBEX_TRACE(2, "OBEX ERROR - No GKI Buffers");
                return;
            }
        }
        if (!read_more(handle, p.rx, true)) {
            return;
        }
        if (frame(p.rx, true) != Framing::kComplete) {
            continue;
        }
        if (!supported_request(p.rx.opcode)) {
            OBEX_TRACE(2, "OBEX received unsupported request code 0x%02X", p.rx.opcode);
            answer_unclaimed(index, RSP_NOT_IMPLEMENTED);
            continue;
        }
        WORD peer_mtu = 0;
        tOBEX_ERRORS err = obex_decode_request(&p.rx, &peer_mtu);
        switch (err) {
            case OBEX_SUCCESS:
                deliver_request(index, peer_mtu);
                break;
            case OBEX_ERR_HEADER:
                OBEX_TRACE(2, "OBEX:  Dropping request;  Request could not be decoded.");
                OBEX_FreeHeaders(p.rx.headers);
                p.rx.headers = nullptr;
                answer_unclaimed(index, RSP_BAD_REQUEST);
                break;
            case OBEX_ERR_RESOURCES:
                obex_free_pkt_ctx(&p.rx);
                OBEX_TRACE(2, "OBEX:  Dropping request due to lack of resources");
                break;
            default:
                obex_free_pkt_ctx(&p.rx);
                OBEX_TRACE(2, "OBEX:  Dropping badly formed request");
                break;
        }
    }
}

void obex_rcv_server_port_evt(DWORD events, WORD handle) {
    int index = find_server_port(handle);
    if (index < 0) {
        OBEX_TRACE(2, "OBEX:  Cannot find port control block for handle %#0x", handle);
        return;
    }
    ObexServerBlock* server = nullptr;
    ObexServerSession* session = entry_session(index, &server);
    trace_transport_event(events, handle, true, server->in_use ? server->handle : 0,
                          session->in_use ? session->handle : 0);
    if (events & 0x08000) {
        OBEX_TRACE(4, "Connect Error");
        WORD errors = 0;
        BYTE status[8] = {};
        obex_port().clear_error(handle, &errors, status);
        obex_free_pkt_ctx(&g_server_ports[index].rx);
        if (session->in_use && session->state != OBEX_SS_NOT_CONNECTED) {
            obex_server_sm(server, session, ET_TRAN_NOTICE);
        }
        // The port itself listens again for the next peer: it is not closed, so there is no
        // moment in which the channel has no listener and a peer's connect is turned away.
        if (server_port_live(index, handle)) {
            g_server_ports[index].connected = 0;
        }
        return;
    }
    if (events & 0x00001) {
        read_server_port(index);
    }
    if ((events & 0x00004) && server_port_live(index, handle) && session->in_use) {
        obex_server_sm(server, session, OBEX_LS_ET_DATA_ENABLE);
    }
    if ((events & 0x10000) && server_port_live(index, handle)) {
        if ((events & 0x20000) && session->in_use) {
            OBEX_TRACE(5, "!!! flow control event - FCS SET ----");
            obex_server_sm(server, session, OBEX_LS_ET_DATA_ENABLE);
        } else {
            OBEX_TRACE(5, "!!! flow control event - FCS not SET!!!!!!!");
        }
    }
}

void post_port_msg(WORD event, DWORD events, WORD handle) {
    auto* msg = static_cast<StackMsgHeader*>(GKI_get_pool_buffer(0));
    if (msg == nullptr) {
        OBEX_TRACE(1, "OBEX:  Could not allocate msg buffer");
        return;
    }
    *msg = StackMsgHeader{event, 8, 0, 0};
    BYTE* payload = StackMsgPayload(msg);
    DWORD wide = handle;
    std::memcpy(payload, &events, 4);
    std::memcpy(payload + 4, &wide, 4);
    GKI_send_message(BTU_TASK_ID, BTU_MBOX, msg);
}

void close_port(WORD handle) {
    obex_port().set_event_mask(handle, 0);
    obex_port().set_event_callback(handle, nullptr);
    obex_port().remove_connection(handle);
}

void release_server_handle(int index);

}  // namespace

// ---------------------------------------------------------------------------------------------

const ObexPortOps& obex_port() {
    return *g_port_ops;
}

void OBEX_SetPortOps(const ObexPortOps* ops) {
    ObexLock lock;
    g_port_ops = ops != nullptr ? ops : &kDefaultPortOps;
}

bool obex_initialised() {
    return g_initialised;
}

WORD obex_next_generation(WORD* counter) {
    if (*counter == 0) {
        *counter = 1;
    }
    return (*counter)++;
}

void OBEX_Init() {
    ObexLock lock;
    if (g_initialised) {
        // A restart: ports of the previous run are closed and every buffer goes back.
        for (ObexClientPort& p : g_client_ports) {
            if (p.in_use) {
                close_port(p.handle);
            }
            obex_free_pkt_ctx(&p.rx);
        }
        for (int i = 0; i < OBEX_NUM_SERVER_PORTS; ++i) {
            ObexServerPort& p = g_server_ports[i];
            if (p.in_use) {
                release_server_handle(i);
                p.in_use = 0;  // a shared port closes with the last entry that holds it
            }
            obex_free_pkt_ctx(&p.rx);
        }
        for (ObexClientBlock& c : obex_client_table().clients) {
            for (ObexClientSession& s : c.sessions) {
                if (s.in_use) {
                    BTU_TimerStop(&s.timer);
                    obex_free_pkt_ctx(&s.req);
                    obex_free_pkt_ctx(&s.rsp);
                    while (auto* m = static_cast<ObexClientMsg*>(GKI_queue_take(&s.queued))) {
                        OBEX_FreeHeaders(m->headers);
                        GKI_free_buffer(m);
                    }
                }
            }
        }
        for (ObexServerBlock& srv : obex_server_table().servers) {
            for (ObexServerSession& s : srv.sessions) {
                BTU_TimerStop(&s.timer);
                obex_free_pkt_ctx(&s.req);
                obex_free_pkt_ctx(&s.rsp);
            }
            OBEX_FreeBuf(srv.target);
        }
    }
    for (ObexClientPort& p : g_client_ports) {
        p = {};
    }
    for (ObexServerPort& p : g_server_ports) {
        p = {};
    }
    obex_client_table() = {};
    obex_server_table() = {};
    for (ObexClientBlock& c : obex_client_table().clients) {
        for (ObexClientSession& s : c.sessions) {
            TimerList::InitEntry(&s.timer);
        }
    }
    for (ObexServerBlock& srv : obex_server_table().servers) {
        for (ObexServerSession& s : srv.sessions) {
            TimerList::InitEntry(&s.timer);
        }
    }
    obex_client_table().magic = OBEX_MAGIC;
    obex_server_table().magic = OBEX_MAGIC;
    g_initialised = true;
}

void OBEX_RegisterLayerHooks() {
    BtuLayerHooks& hooks = BTU_LayerHooks();
    hooks.obex_init = OBEX_Init;
    hooks.obex_client_core = obex_client_core;
    hooks.obex_server_core = obex_server_core;
    hooks.obex_lower_layer_msg = obex_lower_layer_msg;
    hooks.obex_client_timeout = obex_client_timeout;
    hooks.obex_server_timeout = obex_server_timeout;
}

void obex_client_port_cback(DWORD events, WORD handle) {
    post_port_msg(BTU_MSG_OBEX_CLIENT_PORT, events, handle);
}

void obex_server_port_cback(DWORD events, WORD handle) {
    post_port_msg(BTU_MSG_OBEX_SERVER_PORT, events, handle);
}

void obex_lower_layer_msg(StackMsgHeader* msg) {
    if (msg == nullptr) {
        OBEX_TRACE(1, "OBEX:  NULL msg from lower layer");
        return;
    }
    ObexLock lock;
    DWORD events = 0, handle = 0;
    if (msg->length >= 8) {
        std::memcpy(&events, StackMsgPayload(msg), 4);
        std::memcpy(&handle, StackMsgPayload(msg) + 4, 4);
    }
    switch (msg->event) {
        case BTU_MSG_OBEX_CLIENT_PORT:
            obex_rcv_client_port_evt(events, static_cast<WORD>(handle));
            break;
        case BTU_MSG_OBEX_SERVER_PORT:
            obex_rcv_server_port_evt(events, static_cast<WORD>(handle));
            break;
        default:
            OBEX_TRACE(1, "OBEX:  Unknown lower layer msg %#lx",
                       static_cast<unsigned long>(msg->event));
            break;
    }
    GKI_free_buffer(msg);
}

// ---------------------------------------------------------------------------------------------
// Client binding

ObexClientPort* obex_client_port(int index) {
    return &g_client_ports[index];
}

tOBEX_ERRORS obex_bind_client_port(ObexClientBlock* client, ObexClientSession* session) {
    int candidate = -1;
    int first_free = -1;
    for (int i = 0; i < OBEX_NUM_CLIENT_PORTS; ++i) {
        ObexClientPort& p = g_client_ports[i];
        if (p.in_use) {
            if (p.scn == session->scn && std::memcmp(p.bd_addr, session->bd_addr, 6) == 0) {
                candidate = i;
                break;
            }
        } else if (p.sessions == 0 && first_free < 0) {
            // An entry whose connection failed stays taken until its sessions let go of it.
            first_free = i;
        }
    }
    if (candidate < 0) {
        candidate = first_free;
    }
    if (candidate < 0) {
        OBEX_TRACE(1, "No ports available");
        return OBEX_ERR_RESOURCES;
    }
    ObexClientPort& p = g_client_ports[candidate];
    if (p.in_use) {
        if (p.connect_outstanding || !p.conn_id_port || !session->uses_conn_id) {
            OBEX_TRACE(1, "Cannot multiplex on existing port");
            return OBEX_ERR_RESOURCES;
        }
        ++p.sessions;
    } else {
        WORD handle = 0;
        int rc = obex_port().create_connection(OBEX_RFCOMM_UUID, session->scn, 0, 0,
                                               session->bd_addr, &handle, nullptr);
        if (rc != 0) {
            OBEX_TRACE(1, "RFCOMM_CreateConnection failed, cause: %d", rc);
            return OBEX_ERROR;
        }
        OBEX_TRACE(4, "OBEX: Created RFCOMM connection");
        OBEX_TRACE(4, "    scn %d, port handle %d, client 0x%08X, session 0x%08X", session->scn,
                   handle, client->handle, session->handle);
        obex_port().set_event_callback(handle, obex_client_port_cback);
        obex_port().set_event_mask(handle, OBEX_PORT_EVENT_MASK);
        p = {};
        p.in_use = 1;
        p.handle = handle;
        p.sessions = 1;
        std::memcpy(p.bd_addr, session->bd_addr, 6);
        p.scn = session->scn;
        p.conn_id_port = session->uses_conn_id;
    }
    session->port_bound = 1;
    session->port_handle = p.handle;
    session->port_index = static_cast<WORD>(candidate);
    p.connect_outstanding = 1;
    return OBEX_SUCCESS;
}

void obex_release_client_port(ObexClientBlock*, ObexClientSession* session) {
    if (!session->port_bound) {
        obex_client_stop_timer(session);
        return;
    }
    ObexClientPort& p = g_client_ports[session->port_index];
    if (p.sessions > 0) {
        --p.sessions;
    }
    obex_client_stop_timer(session);
    if (p.active_session == session) {
        p.active_session = nullptr;
        p.active_client = nullptr;
    }
    if (p.sessions == 0) {
        if (p.in_use) {
            close_port(p.handle);
        }
        obex_free_pkt_ctx(&p.rx);
        p = {};
    }
    session->port_bound = 0;
    session->port_handle = 0;
    session->port_index = 0;
}

// ---------------------------------------------------------------------------------------------
// Server listening ports

ObexServerPort* obex_server_port(int index) {
    return &g_server_ports[index];
}

namespace {
// An entry listens while no session has taken its port.
bool entry_listening(int index) {
    const ObexServerPort& p = g_server_ports[index];
    return p.in_use && !p.connected &&
           !obex_server_table().servers[p.server_index].sessions[p.session_index].in_use;
}

// Servers on one channel listen on one RFCOMM port: a peer's connection then reaches every one
// of them, and the CONNECT's Target chooses among them. A listening port of the channel held by
// another entry is shared; only when there is none is a port opened.
int open_listening(int self, BYTE scn, WORD* handle) {
    for (int i = 0; i < OBEX_NUM_SERVER_PORTS; ++i) {
        if (i != self && g_server_ports[i].scn == scn && entry_listening(i)) {
            *handle = g_server_ports[i].handle;
            OBEX_TRACE(4, "OBEX:  Sharing listening port handle %d on scn %d", *handle, scn);
            return 0;
        }
    }
    int rc = obex_port().create_connection(OBEX_RFCOMM_UUID, scn, 1, 0, kAnyPeer, handle, nullptr);
    if (rc != 0) {
        OBEX_TRACE(1, "RFCOMM_CreateConnection failed, cause: %d", rc);
    }
    return rc;
}

// Closes the port of an entry unless another entry still listens on it.
void release_server_handle(int index) {
    const WORD handle = g_server_ports[index].handle;
    for (int i = 0; i < OBEX_NUM_SERVER_PORTS; ++i) {
        if (i != index && g_server_ports[i].in_use && g_server_ports[i].handle == handle) {
            return;
        }
    }
    close_port(handle);
}
}  // namespace

void obex_move_listeners(int taken) {
    g_server_ports[taken].connected = 1;
    const WORD handle = g_server_ports[taken].handle;
    std::vector<int> moved;
    for (int i = 0; i < OBEX_NUM_SERVER_PORTS; ++i) {
        if (i != taken && g_server_ports[i].in_use && g_server_ports[i].handle == handle &&
            entry_listening(i)) {
            g_server_ports[i].in_use = 0;  // out of sight while the new listening port is found
            moved.push_back(i);
        }
    }
    ObexServerBlock& taker = obex_server_table().servers[g_server_ports[taken].server_index];
    obex_assign_server_port(&taker);
    for (int i : moved) {
        ObexServerPort& p = g_server_ports[i];
        ObexServerBlock& srv = obex_server_table().servers[p.server_index];
        ObexServerSession& s = srv.sessions[p.session_index];
        WORD fresh = 0;
        if (open_listening(i, p.scn, &fresh) != 0) {
            // The server has no listening port until the next reassign. The entry's receive
            // context may hold the CONNECT being delivered: it stays for the caller to take.
            p.handle = 0;
            s.port_bound = 0;
            s.port_handle = 0;
            if (srv.ports_held > 0) {
                --srv.ports_held;
            }
            continue;
        }
        p.in_use = 1;
        p.handle = fresh;
        s.port_handle = fresh;
        obex_port().set_event_callback(fresh, obex_server_port_cback);
        obex_port().set_event_mask(fresh, OBEX_PORT_EVENT_MASK);
        OBEX_TRACE(4,
                   "OBEX transport manipulation: Moved: Port Handle = %d, scn = %d, Server Ix = "
                   "%d, Session Ix = %d",
                   fresh, p.scn, p.server_index, p.session_index);
    }
}

void obex_assign_server_port(ObexServerBlock* server) {
    if (server->ports_held >= OBEX_MAX_SERVER_SESSIONS) {
        return;
    }
    for (int k = 0; k < OBEX_MAX_SERVER_SESSIONS; ++k) {
        const int index = server->port_base + k;
        ObexServerPort& p = g_server_ports[index];
        if (p.in_use) {
            continue;
        }
        obex_free_pkt_ctx(&p.rx);
        p = {};
        WORD handle = 0;
        if (open_listening(index, server->scn, &handle) != 0) {
            return;
        }
        ++server->ports_held;
        p.in_use = 1;
        p.scn = server->scn;
        p.handle = handle;
        p.server_index = server->index;
        p.session_index = static_cast<WORD>(k);
        ObexServerSession& s = server->sessions[k];
        s.port_bound = 1;
        s.port_index = static_cast<DWORD>(index);
        s.port_handle = handle;
        OBEX_TRACE(4, "OBEX: Created RFCOMM connection");
        OBEX_TRACE(4, "    scn %d, port handle %d, server 0x%08X, session index %d", server->scn,
                   handle, server->handle, k);
        obex_port().set_event_callback(handle, obex_server_port_cback);
        obex_port().set_event_mask(handle, OBEX_PORT_EVENT_MASK);
        OBEX_TRACE(4,
                   "OBEX transport manipulation: Assigned: Port Handle = %d, scn = %d, Server Ix "
                   "= %d, Session Ix = %d",
                   handle, server->scn, server->index, k);
        return;
    }
}

// Gives up the entry's port handle, when it holds one, and its receive context.
static void drop_server_port(int index) {
    ObexServerPort& p = g_server_ports[index];
    if (p.in_use) {
        release_server_handle(index);
    }
    obex_free_pkt_ctx(&p.rx);
}

void obex_close_server_port(int index) {
    ObexServerPort& p = g_server_ports[index];
    OBEX_TRACE(4,
               "OBEX transport manipulation: Closing: Port Handle = %d, scn = %d, Server Ix = %d, "
               "Session Ix = %d",
               p.handle, p.scn, p.server_index, p.session_index);
    drop_server_port(index);
    p = {};
}

void obex_reassign_server_port(int index) {
    ObexServerPort& p = g_server_ports[index];
    OBEX_TRACE(4,
               "OBEX transport manipulation: Reassigning Port Handle = %d, scn = %d, Server Ix = "
               "%d, Session Ix = %d",
               p.handle, p.scn, p.server_index, p.session_index);
    obex_close_server_port(index);
    for (ObexServerBlock& srv : obex_server_table().servers) {
        if (!srv.in_use || srv.registration_pending || srv.unregistering ||
            srv.ports_held >= OBEX_MAX_SERVER_SESSIONS) {
            continue;
        }
        DWORD in_use = 0;
        for (const ObexServerSession& s : srv.sessions) {
            in_use += s.in_use ? 1 : 0;
        }
        if (srv.ports_held == in_use) {
            obex_assign_server_port(&srv);
        }
    }
}

tOBEX_ERRORS obex_reopen_server_port(int index) {
    ObexServerPort& p = g_server_ports[index];
    OBEX_TRACE(4,
               "OBEX transport manipulation: Reopening Port Handle = %d, scn = %d, Server Ix = "
               "%d, Session Ix = %d",
               p.handle, p.scn, p.server_index, p.session_index);
    WORD handle = 0;
    p.in_use = 0;  // not a listening port of its own channel while it is replaced
    if (open_listening(index, p.scn, &handle) != 0) {
        return OBEX_ERROR;
    }
    p.in_use = 1;
    p.connected = 0;
    p.handle = handle;
    OBEX_TRACE(4, "OBEX: Reopened RFCOMM connection");
    OBEX_TRACE(4, "    scn %d, port handle %d", p.scn, handle);
    obex_port().set_event_callback(handle, obex_server_port_cback);
    obex_port().set_event_mask(handle, OBEX_PORT_EVENT_MASK);
    // Only the session that owns the entry follows it to the new handle; a stale handle value
    // held elsewhere may by now name another owner's port.
    ObexServerSession& s = obex_server_table().servers[p.server_index].sessions[p.session_index];
    if (s.port_bound && s.port_index == static_cast<DWORD>(index)) {
        s.port_handle = handle;
    }
    return OBEX_SUCCESS;
}

void obex_reset_server_port(int index) {
    ObexServerPort& p = g_server_ports[index];
    OBEX_TRACE(4,
               "OBEX transport manipulation: Resetting: Port Handle = %d, scn = %d, Server Ix = "
               "%d, Session Ix = %d",
               p.handle, p.scn, p.server_index, p.session_index);
    drop_server_port(index);
    obex_reopen_server_port(index);
}
