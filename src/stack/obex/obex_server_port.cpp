// The engine's server ports: the listening ports of the servers' channels (one port shared by
// the servers of a channel until a CONNECT chooses among them), the requests read from them
// delivered to their sessions, and the answers a port gives itself to requests no session takes.
#include <cstring>
#include <vector>

#include "stack/obex/obex_dec.h"
#include "stack/obex/obex_enc.h"
#include "stack/obex/obex_port_path.h"
#include "stack/obex/obex_trace.h"
#include "stack/obex/obex_util.h"
#include "stack/rfcomm/port.h"

namespace {

ObexServerPort g_server_ports[OBEX_NUM_SERVER_PORTS];

constexpr BYTE kAnyPeer[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void release_server_handle(int index);

void trace_manipulation(const char* what, const ObexServerPort& p) {
    OBEX_TRACE(4,
               "OBEX transport manipulation: %s Port Handle = %d, scn = %d, Server Ix = %d, "
               "Session Ix = %d",
               what, p.handle, p.scn, p.server_index, p.session_index);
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

// A complete packet in the port's receive context: decoded as a request and delivered, or
// answered by the port itself.
void take_request(int index) {
    ObexServerPort& p = g_server_ports[index];
    if (!supported_request(p.rx.opcode)) {
        OBEX_TRACE(2, "OBEX received unsupported request code 0x%02X", p.rx.opcode);
        answer_unclaimed(index, RSP_NOT_IMPLEMENTED);
        return;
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

void read_server_port(int index) {
    const WORD handle = g_server_ports[index].handle;
    obex_read_port_packets(
        handle, ObexPortRole::kServer,
        [&]() -> tOBEX_PKT_CTX* {
            if (!server_port_live(index, handle)) {
                // A CONNECT taken by another server's session moves this entry to the
                // channel's next listening port; the rest of the stream is read by the entry
                // that holds it.
                index = find_server_port(handle);
                if (index < 0) {
                    return nullptr;
                }
            }
            return &g_server_ports[index].rx;
        },
        [&] { take_request(index); });
}

}  // namespace

void obex_server_port_event(DWORD events, WORD handle) {
    int index = find_server_port(handle);
    if (index < 0) {
        OBEX_TRACE(2, "OBEX:  Cannot find port control block for handle %#0x", handle);
        return;
    }
    ObexServerBlock* server = nullptr;
    ObexServerSession* session = entry_session(index, &server);
    obex_trace_port_event(events, handle, ObexPortRole::kServer,
                          server->in_use ? server->handle : 0,
                          session->in_use ? session->handle : 0);
    if (events & PORT_EV_CONNECT_ERR) {
        OBEX_TRACE(4, "Connect Error");
        obex_port_connect_error(handle, &g_server_ports[index].rx);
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
    if (events & PORT_EV_RXCHAR) {
        read_server_port(index);
    }
    if ((events & PORT_EV_TXEMPTY) && server_port_live(index, handle) && session->in_use) {
        obex_server_sm(server, session, OBEX_LS_ET_DATA_ENABLE);
    }
    if ((events & PORT_EV_FC) && server_port_live(index, handle)) {
        if ((events & PORT_EV_FCS) && session->in_use) {
            OBEX_TRACE(5, "!!! flow control event - FCS SET ----");
            obex_server_sm(server, session, OBEX_LS_ET_DATA_ENABLE);
        } else {
            OBEX_TRACE(5, "!!! flow control event - FCS not SET!!!!!!!");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Listening ports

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
    obex_close_port(handle);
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
        obex_watch_port(fresh, obex_server_port_cback);
        trace_manipulation("Moved:", p);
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
        obex_watch_port(handle, obex_server_port_cback);
        trace_manipulation("Assigned:", p);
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
    trace_manipulation("Closing:", p);
    drop_server_port(index);
    p = {};
}

void obex_reassign_server_port(int index) {
    ObexServerPort& p = g_server_ports[index];
    trace_manipulation("Reassigning", p);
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
    trace_manipulation("Reopening", p);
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
    obex_watch_port(handle, obex_server_port_cback);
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
    trace_manipulation("Resetting:", p);
    drop_server_port(index);
    obex_reopen_server_port(index);
}

void obex_reset_server_ports(bool restart) {
    for (int i = 0; i < OBEX_NUM_SERVER_PORTS; ++i) {
        ObexServerPort& p = g_server_ports[i];
        if (restart) {
            if (p.in_use) {
                release_server_handle(i);
                p.in_use = 0;  // a shared port closes with the last entry that holds it
            }
            obex_free_pkt_ctx(&p.rx);
        }
    }
    for (ObexServerPort& p : g_server_ports) {
        p = {};
    }
}
