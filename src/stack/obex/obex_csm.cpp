// The client session state machine: turns requests into packets on the session's port and
// responses, port events and timeouts into callbacks. Runs in the BTU task under the engine
// lock; the callbacks it raises run once the lock is let go.
#include <cstdio>

#include "stack/obex/obex_diag.h"
#include "stack/obex/obex_enc.h"
#include "stack/obex/obex_int.h"
#include "stack/obex/obex_trace.h"

namespace {

const char* const kStateNames[] = {
    "NOT_CONNECTED (0x00)",   "AUTHORIZING (0x01)",      "SESSION_CONNECTED (0x02)",
    "PUT_TRANSACTION (0x03)", "GET_TRANSACTION (0x04)",  "PUT_REQ_SENT (0x05)",
    "GET_REQ_SENT (0x06)",    "SETPATH_REQ_SENT (0x07)", "CONNECT_REQ_SENT (0x08)",
    "CLOSE_REQ_SENT (0x09)",  "ABORT_REQ_SENT (0x0a)",   "WAIT_TRAN_CLOSE (0x0b)",
    "PARTIAL_SENT (0x0c)",
};
const char* const kEventNames[] = {
    "UNDEFINED (0x00)",     "PUT_REQ (0x01)",          "GET_REQ (0x02)",
    "SETPATH_REQ (0x03)",   "SESSION_OPEN_REQ (0x04)", "SESSION_CLOSE_REQ (0x05)",
    "ABORT_REQ (0x06)",     "SUCCESS_RESPONSE (0x07)", "CONTINUE_RESPONSE (0x08)",
    "FAIL_RESPONSE (0x09)", "TRANSPORT_CLOSED (0x0a)", "TRANSMIT_COMPLETE (0x0b)",
    "TIMEOUT (0x0c)",       "TX_LEFTOVER (0x0d)",
};

const char* state_name(BYTE s) {
    return s <= OBEX_CS_PARTIAL_SENT ? kStateNames[s] : "UNKNOWN";
}
const char* event_name(BYTE e) {
    return e <= OBEX_CE_TX_LEFTOVER ? kEventNames[e] : "UNKNOWN";
}

void set_state(ObexClientSession* s, BYTE state, BYTE event) {
    OBEX_TRACE(4, "OBEX Client %d:  old state %s, event %s, new state %s\n", s->conn_id,
               state_name(s->state), event_name(event), state_name(state));
    s->state = state;
}

void set_partial(ObexClientSession* s, BYTE next, BYTE event) {
    OBEX_TRACE(4, "*** csm *** OBEX Client %d: old state %s, event %s, new state PARTIAL_SENT/%s\n",
               s->conn_id, state_name(s->state), event_name(event), state_name(next));
    s->next_state = next;
    s->state = OBEX_CS_PARTIAL_SENT;
}

enum class Cb { kOpen, kSetpath, kPut, kGet, kAbort, kClose };

const char* cb_title(Cb cb) {
    switch (cb) {
        case Cb::kOpen:
            return "OBEX Calling Open Response Callback:";
        case Cb::kSetpath:
            return "OBEX Calling Setpath Response Callback:";
        case Cb::kPut:
            return "OBEX Calling Put Response Callback:";
        case Cb::kGet:
            return "OBEX Calling Get Response Callback:";
        case Cb::kAbort:
            return "OBEX Calling Abort Response Callback:";
        case Cb::kClose:
            return "OBEX Calling Close Response Callback:";
    }
    return "";
}

const char* cb_failure(Cb cb) {
    switch (cb) {
        case Cb::kOpen:
            return "open_rsp_cb failure: %d";
        case Cb::kSetpath:
            return "setpath_rsp_cb failure: %d";
        case Cb::kPut:
            return "put_rsp_cb failure: %d";
        case Cb::kGet:
            return "get_rsp_cb failure: %d";
        case Cb::kAbort:
            return "abort_rsp_cb failure: %d";
        case Cb::kClose:
            return "close_rsp_cb failure: %d";
    }
    return "";
}

// Queues a callback of the client with a record the caller has taken out of the session. The
// record goes to a well-behaved client; for others it is freed when the callback returns. A
// non-zero return (but from setpath) ends the client's registration, if it still stands.
void callback(ObexClientBlock* c, tOBEX_HANDLE session, Cb cb, tOBEX_ERRORS err, DWORD rsp,
              tOBEX_HEADERS* headers, WORD tx_mtu = 0, BYTE final = 0) {
    if (c->unregistering) {
        OBEX_FreeHeaders(headers);
        return;
    }
    if (OBEX_GetTraceLevel() >= 3) {
        obex_trace_title(cb_title(cb));
        obex_trace_arg_handle("Client Handle", c->handle);
        obex_trace_arg_handle("Session Handle", session);
        obex_trace_arg_err("OBEX Errors", err);
        obex_trace_arg_rsp("Response Code", rsp);
        if (cb == Cb::kOpen) {
            obex_trace_arg_number("Transmit MTU", tx_mtu);
        }
        if (cb == Cb::kGet) {
            obex_trace_arg_flag("Final", final);
        }
        obex_trace_arg_headers(headers);
    }
    const tOBEX_CLIENT_CBACKS f = c->callbacks;
    const tOBEX_HANDLE client = c->handle;
    ObexCallOut out;
    out.wanted = [client] { return !obex_client_unregistering(client); };
    out.call = [=]() -> DWORD {
        DWORD result = 0;
        switch (cb) {
            case Cb::kOpen:
                result = f.open(client, session, err, rsp, tx_mtu, headers);
                break;
            case Cb::kSetpath:
                result = f.setpath != nullptr ? f.setpath(client, session, err, rsp, headers) : 0;
                break;
            case Cb::kPut:
                result = f.put != nullptr ? f.put(client, session, err, rsp, headers) : 0;
                break;
            case Cb::kGet:
                result = f.get != nullptr ? f.get(client, session, err, rsp, final, headers) : 0;
                break;
            case Cb::kAbort:
                result = f.abort != nullptr ? f.abort(client, session, err, rsp, headers) : 0;
                break;
            case Cb::kClose:
                result = f.close(client, session, err, rsp, headers);
                break;
        }
        if (result != 0) {
            OBEX_TRACE(1, cb_failure(cb), static_cast<int>(result));
        }
        return cb == Cb::kSetpath ? 0 : result;
    };
    out.on_failure = [client] {
        if (ObexClientBlock* registered = obex_find_client(client)) {
            obex_client_cleanup(registered);
        }
    };
    out.headers = headers;
    out.user_keeps_headers = c->well_behaved != 0;
    obex_call_out(std::move(out));
}

tOBEX_HEADERS* take_rsp_headers(ObexClientSession* s) {
    tOBEX_HEADERS* h = s->rsp.headers;
    s->rsp.headers = nullptr;
    return h;
}

// A state and an event that do not belong together. An answer from the peer that the session
// cannot place ends that session only: one peer must not end the client's sessions with others.
// A request of the client's own in the wrong state ends its registration.
void bad(ObexClientBlock* c, ObexClientSession* s, BYTE event) {
    OBEX_TRACE(1, "bad state/event: %d/%d", s->state, event);
    if (event == OBEX_CE_SUCCESS_RESPONSE || event == OBEX_CE_CONTINUE_RESPONSE ||
        event == OBEX_CE_FAIL_RESPONSE) {
        OBEX_FreeHeaders(s->rsp.headers);
        s->rsp.headers = nullptr;
        obex_client_force_close(c, s, OBEX_ERROR, 0, event);
        return;
    }
    obex_client_cleanup(c);
}

// Ends a session that leaves without a forced close: port released, slot freed, close callback.
void end_session(ObexClientBlock* c, ObexClientSession* s, tOBEX_ERRORS err, DWORD rsp, BYTE event,
                 tOBEX_HEADERS* headers) {
    obex_release_client_port(c, s);
    set_state(s, OBEX_CS_NOT_CONNECTED, event);
    const tOBEX_HANDLE handle = s->handle;
    obex_client_free_session(c, s);
    callback(c, handle, Cb::kClose, err, rsp, headers);
}

void client_write(ObexClientBlock* c, ObexClientSession* s, BYTE next, BYTE event) {
    obex_client_stop_timer(s, true);
    const BYTE* data = nullptr;
    WORD len = 0;
    if (s->req.leftover != nullptr) {
        data = s->req.leftover;
        len = s->req.leftover_len;
    } else if (s->req.packet != nullptr) {
        data = obex_pkt_bytes(s->req.packet);
        len = obex_pkt_len(s->req.packet);
    }
    if (!s->port_bound || data == nullptr) {
        OBEX_TRACE(1, "OBEX Client Write of %d failed with %d", len, -1);
        obex_client_force_close(c, s, OBEX_ERROR, 0, OBEX_CE_UNDEFINED);
        return;
    }
    OBEX_TRACE(4, "OBEX writing %d bytes", len);
    WORD written = 0;
    int rc = obex_port().write_data(s->port_handle, data, len, &written);
    OBEX_TRACE(4, "OBEX wrote %d bytes", written);
    if (rc != 0) {
        OBEX_TRACE(1, "OBEX Client Write of %d failed with %d", len, rc);
        obex_client_force_close(c, s, OBEX_ERROR, 0, OBEX_CE_UNDEFINED);
        return;
    }
    if (written >= len) {
        OBEX_FreeBuf(s->req.packet);
        s->req.packet = nullptr;
        s->req.leftover = nullptr;
        s->req.leftover_len = 0;
        if (s->state != next) {
            set_state(s, next, event);
        }
    } else {
        s->req.leftover = const_cast<BYTE*>(data) + written;
        s->req.leftover_len = static_cast<WORD>(len - written);
        set_partial(s, next, event);
    }
    obex_client_start_timer(s, s->write_timeout);
    ObexClientPort* p = obex_client_port(s->port_index);
    p->active_client = c;
    p->active_session = s;
}

// Encodes the next packet of the request and writes it. A request that must fit into one packet
// and does not ends the session.
void send(ObexClientBlock* c, ObexClientSession* s, BYTE next, BYTE event,
          const char* too_big = nullptr) {
    tOBEX_ERRORS err = obex_encode_request(&s->req, obex_client_link(s));
    if (err != OBEX_SUCCESS) {
        obex_client_force_close(c, s, err, RSP_OK, event);
        return;
    }
    if (too_big != nullptr && s->req.headers != nullptr) {
        OBEX_TRACE(1, "%s", too_big);
        obex_client_force_close(c, s, OBEX_ERR_TOO_BIG, RSP_BAD_REQUEST, event);
        return;
    }
    client_write(c, s, next, event);
}

void open_req(ObexClientBlock* c, ObexClientSession* s, bool bind) {
    const tOBEX_HEADERS* h = s->req.headers;
    s->uses_conn_id = (h != nullptr && (h->flags & OBEX_HDR_TARGET)) ? 1 : 0;
    OBEX_TRACE(4, "%s", s->uses_conn_id ? "OBEX:  Using CONN ID" : "OBEX:  Not using CONN ID");
    tOBEX_ERRORS err = obex_encode_request(&s->req, obex_client_link(s));
    if (err != OBEX_SUCCESS) {
        obex_client_force_close(c, s, err, RSP_OK, OBEX_CE_SESSION_OPEN_REQ);
        return;
    }
    if (s->req.headers != nullptr) {
        OBEX_TRACE(1, "packet too big, illegal for OPEN_REQ");
        obex_client_force_close(c, s, OBEX_ERR_TOO_BIG, RSP_BAD_REQUEST, OBEX_CE_SESSION_OPEN_REQ);
        return;
    }
    if (bind) {
        err = obex_bind_client_port(c, s);
        if (err != OBEX_SUCCESS) {
            obex_client_force_close(c, s, err, RSP_OK, OBEX_CE_SESSION_OPEN_REQ);
            return;
        }
    } else if (s->port_bound) {
        obex_client_port(s->port_index)->connect_outstanding = 1;
    }
    client_write(c, s, OBEX_CS_CONNECT_REQ_SENT, OBEX_CE_SESSION_OPEN_REQ);
}

void close_req(ObexClientBlock* c, ObexClientSession* s) {
    constexpr BYTE ev = OBEX_CE_SESSION_CLOSE_REQ;
    switch (s->state) {
        case OBEX_CS_NOT_CONNECTED:
            end_session(c, s, OBEX_SUCCESS, RSP_OK, ev, nullptr);
            return;
        case OBEX_CS_CONNECT_REQ_SENT:
            obex_client_force_close(c, s, OBEX_SUCCESS, RSP_OK, ev);
            return;
        case OBEX_CS_AUTHORIZING:
        case OBEX_CS_SESSION_CONNECTED:
            send(c, s, OBEX_CS_CLOSE_REQ_SENT, ev,
                 "packet too big, excess discarded for CLOSE_REQ");
            return;
        default:
            s->request_allowed = 0;
            s->close_after_send = 1;
            send(c, s, OBEX_CS_WAIT_TRAN_CLOSE, ev,
                 "packet too big, excess discarded for CLOSE_REQ");
            return;
    }
}

void abort_req(ObexClientBlock* c, ObexClientSession* s) {
    constexpr BYTE ev = OBEX_CE_ABORT_REQ;
    switch (s->state) {
        case OBEX_CS_NOT_CONNECTED:
        case OBEX_CS_AUTHORIZING:
            bad(c, s, ev);
            return;
        case OBEX_CS_SESSION_CONNECTED:
            s->request_allowed = 1;
            OBEX_FreeHeaders(s->req.headers);
            s->req.headers = nullptr;
            callback(c, s->handle, Cb::kAbort, OBEX_SUCCESS, RSP_OK, nullptr);
            return;
        case OBEX_CS_ABORT_REQ_SENT:
            OBEX_FreeHeaders(s->req.headers);
            s->req.headers = nullptr;
            end_session(c, s, OBEX_ERR_CLOSED, RSP_OK, ev, nullptr);
            return;
        default:
            send(c, s, OBEX_CS_ABORT_REQ_SENT, ev,
                 "packet too big, excess discarded for ABORT_REQ");
            return;
    }
}

// PUT_REQ_SENT and GET_REQ_SENT.
void transfer_response(ObexClientBlock* c, ObexClientSession* s, BYTE event, bool put) {
    const Cb cb = put ? Cb::kPut : Cb::kGet;
    const BYTE sent_state = put ? OBEX_CS_PUT_REQ_SENT : OBEX_CS_GET_REQ_SENT;
    switch (event) {
        case OBEX_CE_SUCCESS_RESPONSE:
            if (!s->req.final) {
                OBEX_TRACE(1, "Req not Final, rev'd success resp");
                obex_client_force_close(c, s, OBEX_ERROR, RSP_OK, event);
                return;
            }
            OBEX_FreeHeaders(s->req.headers);
            s->req.headers = nullptr;
            s->request_allowed = 1;
            set_state(s, OBEX_CS_SESSION_CONNECTED, event);
            callback(c, s->handle, cb, OBEX_SUCCESS, s->rsp.rsp_code, take_rsp_headers(s), 0,
                     s->rsp.final);
            return;
        case OBEX_CE_CONTINUE_RESPONSE:
            if (s->req.headers != nullptr) {
                OBEX_FreeHeaders(s->rsp.headers);
                s->rsp.headers = nullptr;
                send(c, s, sent_state, event);
                return;
            }
            if (put && s->req.final) {
                OBEX_TRACE(1, "Req Final, rev'd Continue resp");
                obex_client_force_close(c, s, OBEX_ERROR, RSP_OK, event);
                return;
            }
            s->request_allowed = 1;
            set_state(s, put ? OBEX_CS_PUT_TRANSACTION : OBEX_CS_GET_TRANSACTION, event);
            callback(c, s->handle, cb, OBEX_SUCCESS, RSP_CONTINUE, take_rsp_headers(s), 0,
                     s->rsp.final);
            return;
        case OBEX_CE_FAIL_RESPONSE:
            OBEX_FreeHeaders(s->req.headers);
            s->req.headers = nullptr;
            s->request_allowed = 1;
            set_state(s, OBEX_CS_SESSION_CONNECTED, event);
            callback(c, s->handle, cb, OBEX_FAIL, s->rsp.rsp_code, take_rsp_headers(s), 0,
                     s->rsp.final);
            return;
        default:
            bad(c, s, event);
            return;
    }
}

void connect_response(ObexClientBlock* c, ObexClientSession* s, BYTE event) {
    if (s->port_bound) {
        obex_client_port(s->port_index)->connect_outstanding = 0;
    }
    const tOBEX_HEADERS* h = s->rsp.headers;
    switch (event) {
        case OBEX_CE_SUCCESS_RESPONSE:
            set_state(s, OBEX_CS_SESSION_CONNECTED, OBEX_CE_SESSION_OPEN_REQ);
            s->request_allowed = 1;
            callback(c, s->handle, Cb::kOpen, OBEX_SUCCESS, s->rsp.rsp_code, take_rsp_headers(s),
                     s->tx_mtu);
            return;
        case OBEX_CE_FAIL_RESPONSE:
            if (s->rsp.rsp_code == RSP_UNAUTHORIZED && h != nullptr &&
                (h->flags & OBEX_HDR_AUTH_CHAL) && !c->unregistering) {
                s->request_allowed = 1;
                obex_client_start_timer(s, 180);
                if (s->port_bound) {
                    ObexClientPort* p = obex_client_port(s->port_index);
                    p->active_client = c;
                    p->active_session = s;
                }
                set_state(s, OBEX_CS_AUTHORIZING, event);
                callback(c, s->handle, Cb::kOpen, OBEX_FAIL, RSP_UNAUTHORIZED, take_rsp_headers(s),
                         s->tx_mtu);
                return;
            }
            end_session(c, s, OBEX_FAIL, s->rsp.rsp_code, event, take_rsp_headers(s));
            return;
        default:
            bad(c, s, event);
            return;
    }
}

void dispatch(ObexClientBlock* c, ObexClientSession* s, BYTE event) {
    switch (s->state) {
        case OBEX_CS_NOT_CONNECTED:
        case OBEX_CS_AUTHORIZING:
            if (event == OBEX_CE_SESSION_OPEN_REQ) {
                open_req(c, s, s->state == OBEX_CS_NOT_CONNECTED);
            } else {
                bad(c, s, event);
            }
            return;
        case OBEX_CS_SESSION_CONNECTED:
            switch (event) {
                case OBEX_CE_PUT_REQ:
                    send(c, s, OBEX_CS_PUT_REQ_SENT, event);
                    return;
                case OBEX_CE_GET_REQ:
                    send(c, s, OBEX_CS_GET_REQ_SENT, event);
                    return;
                case OBEX_CE_SETPATH_REQ:
                    send(c, s, OBEX_CS_SETPATH_REQ_SENT, event,
                         "packet too big, setpath transaction discarded");
                    return;
                default:
                    bad(c, s, event);
                    return;
            }
        case OBEX_CS_PUT_TRANSACTION:
            if (event == OBEX_CE_PUT_REQ) {
                send(c, s, OBEX_CS_PUT_REQ_SENT, event);
            } else {
                bad(c, s, event);
            }
            return;
        case OBEX_CS_GET_TRANSACTION:
            if (event == OBEX_CE_GET_REQ) {
                send(c, s, OBEX_CS_GET_REQ_SENT, event);
            } else {
                bad(c, s, event);
            }
            return;
        case OBEX_CS_PUT_REQ_SENT:
            transfer_response(c, s, event, true);
            return;
        case OBEX_CS_GET_REQ_SENT:
            transfer_response(c, s, event, false);
            return;
        case OBEX_CS_SETPATH_REQ_SENT:
            if (event == OBEX_CE_SUCCESS_RESPONSE || event == OBEX_CE_FAIL_RESPONSE) {
                s->request_allowed = 1;
                set_state(s, OBEX_CS_SESSION_CONNECTED, event);
                callback(c, s->handle, Cb::kSetpath,
                         event == OBEX_CE_SUCCESS_RESPONSE ? OBEX_SUCCESS : OBEX_FAIL,
                         s->rsp.rsp_code, take_rsp_headers(s));
            } else {
                OBEX_TRACE(1, "bad state/event: %d/%d", s->state, event);
            }
            return;
        case OBEX_CS_CONNECT_REQ_SENT:
            connect_response(c, s, event);
            return;
        case OBEX_CS_CLOSE_REQ_SENT:
            if (event == OBEX_CE_SUCCESS_RESPONSE) {
                end_session(c, s, OBEX_SUCCESS, s->rsp.rsp_code, event, take_rsp_headers(s));
            } else {
                bad(c, s, event);
            }
            return;
        case OBEX_CS_ABORT_REQ_SENT:
            switch (event) {
                case OBEX_CE_SUCCESS_RESPONSE:
                    s->request_allowed = 1;
                    set_state(s, OBEX_CS_SESSION_CONNECTED, event);
                    callback(c, s->handle, Cb::kAbort, OBEX_SUCCESS, RSP_OK, take_rsp_headers(s));
                    return;
                case OBEX_CE_FAIL_RESPONSE:
                    s->request_allowed = 1;
                    set_state(s, OBEX_CS_SESSION_CONNECTED, event);
                    callback(c, s->handle, Cb::kAbort, OBEX_FAIL, s->rsp.rsp_code,
                             take_rsp_headers(s));
                    return;
                case OBEX_CE_CONTINUE_RESPONSE:
                    OBEX_TRACE(4,
                               "OBEX Client:  Ignoring 'Continue' response while waiting for "
                               "response to ABORT");
                    OBEX_FreeHeaders(s->rsp.headers);
                    s->rsp.headers = nullptr;
                    OBEX_TRACE(4, "OBEX Restarting Client Timer of %d secs from %s: %d", 5,
                               "obex_csm", __LINE__);
                    obex_client_start_timer(s, 5);
                    return;
                default:
                    bad(c, s, event);
                    return;
            }
        case OBEX_CS_WAIT_TRAN_CLOSE:
            OBEX_TRACE(4, "State OBEX_CS_WAIT_TRAN_CLOSE, ignoring event %d\n", event);
            return;
        case OBEX_CS_PARTIAL_SENT:
            OBEX_TRACE(5, "OBEX_CS_PARTIAL_SENT !!! event:%d, next state: %d", event,
                       s->next_state);
            // A response that overtook the packet is not acted on.
            OBEX_FreeHeaders(s->rsp.headers);
            s->rsp.headers = nullptr;
            client_write(c, s, s->next_state, OBEX_CE_TX_LEFTOVER);
            return;
        default:
            OBEX_TRACE(1, "unknown/illegal state: %d", s->state);
            obex_client_cleanup(c);
            return;
    }
}

}  // namespace

tOBEX_LINK obex_client_link(const ObexClientSession* s) {
    tOBEX_LINK link{};
    link.uses_conn_id = s->uses_conn_id;
    link.conn_id = s->conn_id;
    link.tx_mtu = s->tx_mtu;
    link.local_mtu = s->local_mtu;
    return link;
}

void obex_client_start_timer(ObexClientSession* s, WORD seconds) {
    if (s->timer_running) {
        OBEX_TRACE(4, "OBEX Stopping Client Timer (%s: %d)", "obex_csm", __LINE__);
        BTU_TimerStop(&s->timer);
    }
    OBEX_TRACE(4, "OBEX Starting Client Timer of %d secs from %s: %d", seconds, "obex_csm",
               __LINE__);
    s->timer.parameter = reinterpret_cast<uintptr_t>(&s->timer_block);
    BTU_TimerStart(&s->timer, BTU_TTYPE_OBEX_CLIENT, seconds);
    s->timer_running = 1;
}

void obex_client_stop_timer(ObexClientSession* s, bool write_step) {
    if (s->timer_running) {
        OBEX_TRACE(4,
                   write_step ? "OBEX Stopping Client Timer (%s: %d:)"
                              : "OBEX Stopping Client Timer (%s: %d)",
                   "obex_csm", __LINE__);
        BTU_TimerStop(&s->timer);
        s->timer_running = 0;
    }
}

void obex_client_force_close(ObexClientBlock* c, ObexClientSession* s, tOBEX_ERRORS err,
                             DWORD rsp_code, BYTE event) {
    OBEX_TRACE(4, "OBEX forcing client session close due to error");
    OBEX_TRACE(4, "          Client Handle : 0x%08X", c->handle);
    OBEX_TRACE(4, "         Session Handle : 0x%08X", s->handle);
    OBEX_TRACE(4, "        OBEX Error Code : %s", obex_error_name(err));
    OBEX_TRACE(4, "     OBEX Response Code : %s", obex_rsp_code_name(rsp_code));
    end_session(c, s, err, rsp_code, event, nullptr);
}

void obex_client_cleanup(ObexClientBlock* c) {
    if (c->cleaning_up || !c->in_use) {
        return;
    }
    c->cleaning_up = 1;
    OBEX_TRACE(3, "OBEX Core Unregistering Client Handle : 0x%08X", c->handle);
    for (ObexClientSession& s : c->sessions) {
        if (s.in_use) {
            obex_client_force_close(c, &s, OBEX_ERROR, 0, OBEX_CE_UNDEFINED);
        }
    }
    *c = {};
    for (ObexClientSession& s : c->sessions) {
        TimerList::InitEntry(&s.timer);
    }
    ObexClientTable& t = obex_client_table();
    if (t.registered > 0) {
        --t.registered;
    }
}

void obex_client_sm(ObexClientBlock* c, ObexClientSession* s, BYTE event_type) {
    if (!c->in_use || !s->in_use) {
        return;
    }
    if (s->state > OBEX_CS_PARTIAL_SENT) {
        OBEX_TRACE(1, "unknown/illegal state: %d", s->state);
        obex_client_cleanup(c);
        return;
    }
    BYTE event = OBEX_CE_UNDEFINED;
    switch (event_type) {
        case ET_APP_REQ:
            switch (s->req.opcode) {
                case OBEX_COP_CONNECT:
                    event = OBEX_CE_SESSION_OPEN_REQ;
                    break;
                case OBEX_COP_PUT:
                    event = OBEX_CE_PUT_REQ;
                    break;
                case OBEX_COP_GET:
                    event = OBEX_CE_GET_REQ;
                    break;
                case OBEX_COP_SETPATH:
                    event = OBEX_CE_SETPATH_REQ;
                    break;
                case OBEX_COP_DISCONNECT:
                    close_req(c, s);
                    return;
                case OBEX_COP_ABORT:
                    abort_req(c, s);
                    return;
                default:
                    OBEX_TRACE(1, "unknown API request: %d", s->req.opcode);
                    obex_client_cleanup(c);
                    return;
            }
            break;
        case ET_TRAN_RESP:
            if (s->rsp.error_rsp) {
                event = OBEX_CE_FAIL_RESPONSE;
            } else if (s->rsp.rsp_code == RSP_CONTINUE) {
                event = OBEX_CE_CONTINUE_RESPONSE;
            } else {
                event = OBEX_CE_SUCCESS_RESPONSE;
            }
            break;
        case ET_TRAN_NOTICE:
            if (s->state == OBEX_CS_CLOSE_REQ_SENT) {
                s->rsp.rsp_code = RSP_OK;
                event = OBEX_CE_SUCCESS_RESPONSE;
                break;
            }
            obex_client_force_close(c, s, OBEX_ERR_CLOSED, RSP_OK, OBEX_CE_TRANSPORT_CLOSED);
            return;
        case ET_TRAN_COMP:
            if (s->state != OBEX_CS_PARTIAL_SENT) {
                obex_client_force_close(c, s, OBEX_SUCCESS, RSP_OK, OBEX_CE_TRANSMIT_COMPLETE);
            }
            return;
        case ET_TIMEOUT:
            // The port is already released. An ABORT left unanswered is a failed abort, and the
            // session, now without a port, ends; so does one waiting to close.
            if (s->state == OBEX_CS_ABORT_REQ_SENT) {
                callback(c, s->handle, Cb::kAbort, OBEX_ERR_TIMEOUT, RSP_OK, nullptr);
            }
            obex_client_force_close(c, s, OBEX_ERR_TIMEOUT, RSP_OK, OBEX_CE_TIMEOUT);
            return;
        case OBEX_LS_ET_DATA_ENABLE:
            if (s->state != OBEX_CS_PARTIAL_SENT) {
                OBEX_TRACE(5, "OBEX_LS_ET_DATA_ENABLE !!!:%d", s->state);
                return;
            }
            event = OBEX_CE_TX_LEFTOVER;
            break;
        case ET_TRAN_REQ:
        case ET_APP_CONF:
            OBEX_TRACE(1, "illegal event type: %d", event_type);
            obex_client_cleanup(c);
            return;
        default:
            OBEX_TRACE(1, "unknown event type: %d", event_type);
            obex_client_cleanup(c);
            return;
    }
    dispatch(c, s, event);
}
