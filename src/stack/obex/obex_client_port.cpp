// The engine's client ports: one RFCOMM port per peer and channel, shared by the sessions that
// use Connection IDs, and the responses read from it delivered to the session they answer.
#include <cstring>

#include "stack/obex/obex_dec.h"
#include "stack/obex/obex_port_path.h"
#include "stack/obex/obex_trace.h"
#include "stack/obex/obex_util.h"
#include "stack/rfcomm/port.h"

namespace {

ObexClientPort g_client_ports[OBEX_NUM_CLIENT_PORTS];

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
    const DWORD conn_id =
        (static_cast<DWORD>(bytes[4]) << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7];
    bool other_session = false;
    for_each_client_session([&](ObexClientBlock&, ObexClientSession& s) {
        other_session = s.port_bound && s.port_index == index &&
                        s.state != OBEX_CS_CONNECT_REQ_SENT && s.uses_conn_id &&
                        s.conn_id == conn_id;
        return !other_session;
    });
    return !other_session;
}

// A complete packet in the port's receive context: decoded as a response and delivered.
void take_response(int index) {
    ObexClientPort& p = g_client_ports[index];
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
            OBEX_TRACE(2, "OBEX:  Dropping invalid OBEX response on port %d", p.handle);
            break;
    }
}

void read_client_port(int index) {
    const WORD handle = g_client_ports[index].handle;
    obex_read_port_packets(
        handle, ObexPortRole::kClient,
        [&]() -> tOBEX_PKT_CTX* {
            return client_port_live(index, handle) ? &g_client_ports[index].rx : nullptr;
        },
        [&] { take_response(index); });
}

}  // namespace

void obex_client_port_event(DWORD events, WORD handle) {
    int index = find_client_port(handle);
    if (index < 0) {
        OBEX_TRACE(4, "OBEX:  PORT event %#x for closed port handle %d ignored", events, handle);
        return;
    }
    ObexClientPort& p = g_client_ports[index];
    obex_trace_port_event(events, handle, ObexPortRole::kClient,
                          p.active_client != nullptr ? p.active_client->handle : 0,
                          p.active_session != nullptr ? p.active_session->handle : 0);
    if (events & PORT_EV_CONNECT_ERR) {
        OBEX_TRACE(2, "OBEX:  Connect Error for port handle %d", handle);
        obex_port_connect_error(handle, &p.rx);
        p.in_use = 0;
        p.active_client = nullptr;
        p.active_session = nullptr;
        for_each_client_session([&](ObexClientBlock& c, ObexClientSession& s) {
            if (s.port_bound && s.port_index == index) {
                obex_client_sm(&c, &s, ET_TRAN_NOTICE);
            }
            return true;
        });
        obex_close_port(handle);
        if (p.sessions == 0) {
            p = {};
        }
        return;
    }
    if (events & PORT_EV_TXEMPTY) {
        OBEX_TRACE(5, "OBEX:  obex_client_port_event - Port Tx Empty");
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
    if ((events & PORT_EV_RXCHAR) && client_port_live(index, handle)) {
        read_client_port(index);
    }
    if ((events & PORT_EV_FC) && client_port_live(index, handle)) {
        if (events & PORT_EV_FCS) {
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
        obex_watch_port(handle, obex_client_port_cback);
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
            obex_close_port(p.handle);
        }
        obex_free_pkt_ctx(&p.rx);
        p = {};
    }
    session->port_bound = 0;
    session->port_handle = 0;
    session->port_index = 0;
}

void obex_reset_client_ports(bool restart) {
    for (ObexClientPort& p : g_client_ports) {
        if (restart) {
            if (p.in_use) {
                obex_close_port(p.handle);
            }
            obex_free_pkt_ctx(&p.rx);
        }
        p = {};
    }
}
