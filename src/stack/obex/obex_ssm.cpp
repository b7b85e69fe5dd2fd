// The server session state machine: requests become indications (callbacks of the server),
// confirms become responses on the session's port. Runs in the BTU task under the engine lock;
// the indications it raises run once the lock is let go.
#include "stack/obex/obex_diag.h"
#include "stack/obex/obex_enc.h"
#include "stack/obex/obex_int.h"
#include "stack/obex/obex_trace.h"

namespace {

const char* const kStateNames[] = {
    "NOT_CONNECTED",    "SESSION_CONNECTED", "PUT_TRANSACTION",   "GET_TRANSACTION",
    "PUT_INDICATED",    "GET_INDICATED",     "SETPATH_INDICATED", "CREATE_INDICATED",
    "DELETE_INDICATED", "OPEN_INDICATED",    "CLOSE_INDICATED",   "ABORT_INDICATED",
    "PARTIAL_SENT",
};
const char* const kEventNames[] = {
    "UNDEFINED",         "PUT_REQ",        "GET_REQ",      "SETPATH_REQ",   "SESSION_OPEN_REQ",
    "SESSION_CLOSE_REQ", "ABORT_REQ",      "PUT_CONFIRM",  "GET_CONFIRM",   "SETPATH_CONFIRM",
    "CREATE_CONFIRM",    "DELETE_CONFIRM", "OPEN_CONFIRM", "CLOSE_CONFIRM", "ABORT_CONFIRM",
    "TRANSPORT_CLOSED",  "TX_LEFTOVER",
};

const char* state_name(BYTE s) {
    return s <= OBEX_SS_PARTIAL_SENT ? kStateNames[s] : "UNKNOWN";
}
const char* event_name(BYTE e) {
    return e <= OBEX_SE_TX_LEFTOVER ? kEventNames[e] : "UNKNOWN";
}

void set_state(ObexServerSession* s, BYTE state, BYTE event) {
    OBEX_TRACE(4, "OBEX Server %d:  old state %s, event %s, new state %s\n",
               s->uses_conn_id ? s->conn_id : 0, state_name(s->state), event_name(event),
               state_name(state));
    s->state = state;
}

void set_partial(ObexServerSession* s, BYTE next, BYTE event) {
    OBEX_TRACE(4, "OBEX Server %d:  old state %s, event %s, new state PARTIAL_SENT/%s\n",
               s->uses_conn_id ? s->conn_id : 0, state_name(s->state), event_name(event),
               state_name(next));
    s->next_state = next;
    s->state = OBEX_SS_PARTIAL_SENT;
}

enum class Ind { kOpen, kSetpath, kPut, kCreate, kDelete, kGet, kAbort, kClose };

const char* ind_title(Ind i) {
    switch (i) {
        case Ind::kOpen:
            return "OBEX Calling Open Indication Callback:";
        case Ind::kSetpath:
            return "OBEX Calling Setpath Indication Callback:";
        case Ind::kPut:
            return "OBEX Calling Put Indication Callback:";
        case Ind::kCreate:
            return "OBEX Calling Create Indication Callback:";
        case Ind::kDelete:
            return "OBEX Calling Delete Indication Callback:";
        case Ind::kGet:
            return "OBEX Calling Get Indication Callback:";
        case Ind::kAbort:
            return "OBEX Calling Abort Indication Callback:";
        case Ind::kClose:
            return "OBEX Calling Close Indication Callback:";
    }
    return "";
}

const char* ind_failure(Ind i) {
    switch (i) {
        case Ind::kOpen:
            return "open_ind_cb failure: %d";
        case Ind::kSetpath:
            return "setpath_ind_cb failure: %d";
        case Ind::kPut:
            return "put_ind_cb failure: %d";
        case Ind::kCreate:
            return "create_ind_cb failure: %d";
        case Ind::kDelete:
            return "delete_ind_cb failure: %d";
        case Ind::kGet:
            return "get_ind_cb failure: %d";
        case Ind::kAbort:
            return "abort_ind_cb failure: %d";
        case Ind::kClose:
            return "close_ind_cb failure: %d";
    }
    return "";
}

enum class OnFailure { kNothing, kCleanupServer, kResetSession };

// Queues an indication callback (a missing optional one accepts nothing: it answers as a
// failure would, by tearing the server down, so such servers should register them all). The
// record goes to a well-behaved server; for others it is freed when the callback returns.
void call_ind(ObexServerBlock* srv, tOBEX_HANDLE session, Ind i, BYTE arg1, BYTE arg2,
              tOBEX_HEADERS* h, OnFailure on_failure) {
    if (OBEX_GetTraceLevel() >= 3) {
        obex_trace_title(ind_title(i));
        obex_trace_arg_handle("Server Handle", srv->handle);
        obex_trace_arg_handle("Session Handle", session);
        switch (i) {
            case Ind::kOpen:
                OBEX_TRACE(3, "%20s : 0x%08X", "MTU", static_cast<unsigned>(OBEX_MAX_MTU));
                break;
            case Ind::kSetpath:
                obex_trace_arg_flag("Backup", arg1);
                obex_trace_arg_flag("Create", arg2);
                break;
            case Ind::kPut:
            case Ind::kGet:
                obex_trace_arg_flag("Final", arg1);
                break;
            default:
                break;
        }
        obex_trace_arg_headers(h);
    }
    const tOBEX_SERVER_CBACKS f = srv->callbacks;
    const tOBEX_HANDLE server = srv->handle;
    ObexCallOut out;
    out.wanted = [server] { return !obex_server_unregistering(server); };
    out.call = [=]() -> DWORD {
        DWORD result = 0;
        switch (i) {
            case Ind::kOpen:
                result = f.open(server, session, OBEX_MAX_MTU, h);
                break;
            case Ind::kSetpath:
                result = f.setpath != nullptr ? f.setpath(server, session, arg1, arg2, h) : 1;
                break;
            case Ind::kPut:
                result = f.put != nullptr ? f.put(server, session, arg1, h) : 1;
                break;
            case Ind::kCreate:
                result = f.create != nullptr ? f.create(server, session, h) : 1;
                break;
            case Ind::kDelete:
                result = f.del != nullptr ? f.del(server, session, h) : 1;
                break;
            case Ind::kGet:
                result = f.get != nullptr ? f.get(server, session, arg1, h) : 1;
                break;
            case Ind::kAbort:
                result = f.abort != nullptr ? f.abort(server, session, h) : 1;
                break;
            case Ind::kClose:
                result = f.close(server, session, h);
                break;
        }
        if (result != 0 && on_failure != OnFailure::kNothing) {
            OBEX_TRACE(1, ind_failure(i), static_cast<int>(result));
        }
        return on_failure == OnFailure::kNothing ? 0 : result;
    };
    out.on_failure = [server, session, on_failure] {
        ObexServerBlock* registered = obex_find_server(server);
        if (registered == nullptr) {
            return;
        }
        if (on_failure == OnFailure::kCleanupServer) {
            obex_cleanup_server(registered);
            return;
        }
        ObexServerSession& s = registered->sessions[obex_handle_index(session) %
                                                    OBEX_MAX_SERVER_SESSIONS];
        if (s.in_use && s.handle == session) {
            obex_reset_server_session(registered, &s);
        }
    };
    out.headers = h;
    out.user_keeps_headers = srv->well_behaved != 0;
    obex_call_out(std::move(out));
}

void indicate(ObexServerBlock* srv, ObexServerSession* s, BYTE next, BYTE event, Ind i,
              BYTE arg1 = 0, BYTE arg2 = 0) {
    set_state(s, next, event);
    s->indication_pending = 1;
    tOBEX_HEADERS* h = s->req.headers;
    s->req.headers = nullptr;
    if (srv->unregistering) {
        OBEX_FreeHeaders(h);
        return;
    }
    call_ind(srv, s->handle, i, arg1, arg2, h, OnFailure::kCleanupServer);
}

void force_close(ObexServerBlock* srv, ObexServerSession* s) {
    OBEX_TRACE(4, "OBEX Forcing session closed for server 0x%08X and session 0x%08X", srv->handle,
               s->handle);
    const tOBEX_HANDLE handle = s->handle;
    obex_reset_server_session(srv, s);
    if (!srv->unregistering) {
        call_ind(srv, handle, Ind::kClose, 0, 0, nullptr, OnFailure::kNothing);
    }
}

void abort_indication(ObexServerBlock* srv, ObexServerSession* s) {
    s->abort_deferred = 0;
    indicate(srv, s, OBEX_SS_ABORT_INDICATED, OBEX_SE_ABORT_REQ, Ind::kAbort);
}

enum WriteResult { kWritten = 0, kFailed = 1, kPartial = 2 };

void lose_session(ObexServerBlock* srv, ObexServerSession* s, BYTE event_type);

WriteResult server_write(ObexServerBlock* srv, ObexServerSession* s, BYTE next, BYTE event) {
    obex_server_stop_timer(s);
    const BYTE* data = nullptr;
    WORD len = 0;
    if (s->rsp.leftover != nullptr) {
        data = s->rsp.leftover;
        len = s->rsp.leftover_len;
    } else if (s->rsp.packet != nullptr) {
        data = obex_pkt_bytes(s->rsp.packet);
        len = obex_pkt_len(s->rsp.packet);
    }
    OBEX_TRACE(4, "OBEX writing %d bytes", len);
    WORD written = 0;
    int rc = data != nullptr ? obex_port().write_data(s->port_handle, data, len, &written) : 1;
    OBEX_TRACE(4, "OBEX wrote %d bytes", written);
    if (rc != 0) {
        OBEX_TRACE(4, "OBEX Server Write of %d failed with %d", len, rc);
        obex_free_pkt_ctx(&s->rsp);
        // The connection under the session is gone: the session ends as on a connection error,
        // and the server with its other sessions stays.
        lose_session(srv, s, ET_TRAN_NOTICE);
        return kFailed;
    }
    WriteResult result;
    if (written >= len) {
        OBEX_FreeBuf(s->rsp.packet);
        s->rsp.packet = nullptr;
        s->rsp.leftover = nullptr;
        s->rsp.leftover_len = 0;
        if (s->state != next) {
            set_state(s, next, event);
        }
        result = kWritten;
    } else {
        s->rsp.leftover = const_cast<BYTE*>(data) + written;
        s->rsp.leftover_len = static_cast<WORD>(len - written);
        set_partial(s, next, event);
        result = kPartial;
    }
    obex_server_start_timer(s,
                            s->rsp.rsp_code == RSP_CONTINUE ? s->write_timeout : s->idle_timeout);
    return result;
}

void respond(ObexServerBlock* srv, ObexServerSession* s, BYTE event, bool get);

// Values of reset_after_write.
constexpr BYTE kResetPeerStays = 1;
constexpr BYTE kResetPeerLeaving = 2;

// What follows a response once it is out: a reset the response asked for, the headers of a
// finished GET, and an ABORT that arrived while it was going out.
void after_written(ObexServerBlock* srv, ObexServerSession* s) {
    if (s->reset_after_write) {
        obex_reset_server_session(srv, s, s->reset_after_write == kResetPeerLeaving);
        return;
    }
    if (s->state == OBEX_SS_SESSION_CONNECTED && s->rsp.headers != nullptr) {
        OBEX_FreeHeaders(s->rsp.headers);
        s->rsp.headers = nullptr;
    }
    if (s->close_deferred) {
        // The server ended the session while the response went out: it ends now.
        s->close_deferred = 0;
        s->abort_deferred = 0;
        set_state(s, OBEX_SS_CLOSE_INDICATED, OBEX_SE_CLOSE_CONFIRM);
        respond(srv, s, OBEX_SE_CLOSE_CONFIRM, false);
        return;
    }
    if (s->abort_deferred) {
        abort_indication(srv, s);
    }
}

void respond(ObexServerBlock* srv, ObexServerSession* s, BYTE event, bool get) {
    const BYTE answered = event == OBEX_SE_OPEN_CONFIRM ? OBEX_REQ_CONNECT : s->req.opcode;
    tOBEX_LINK link = obex_server_link(s);
    s->rsp.final = 1;
    tOBEX_ERRORS err = obex_encode_response(&s->rsp, link, answered);
    if (err != OBEX_SUCCESS) {
        OBEX_TRACE(1, "obex_encode_response failure: %d", err);
        force_close(srv, s);
        return;
    }
    BYTE next = OBEX_SS_SESSION_CONNECTED;
    bool reset = false;
    switch (event) {
        case OBEX_SE_PUT_CONFIRM:
            next = s->rsp.rsp_code == RSP_CONTINUE ? OBEX_SS_PUT_TRANSACTION
                                                   : OBEX_SS_SESSION_CONNECTED;
            break;
        case OBEX_SE_GET_CONFIRM:
            next = (s->rsp.rsp_code == RSP_CONTINUE ||
                    (s->rsp.rsp_code == RSP_OK && s->rsp.headers != nullptr))
                       ? OBEX_SS_GET_TRANSACTION
                       : OBEX_SS_SESSION_CONNECTED;
            break;
        case OBEX_SE_OPEN_CONFIRM:
        case OBEX_SE_ABORT_CONFIRM:
            reset = s->rsp.error_rsp != 0;
            next = reset ? OBEX_SS_NOT_CONNECTED : OBEX_SS_SESSION_CONNECTED;
            break;
        case OBEX_SE_CLOSE_CONFIRM:
            reset = true;
            next = OBEX_SS_NOT_CONNECTED;
            break;
        default:
            break;
    }
    if (!get) {
        // Only a GET response can carry on in the next packet; the rest is dropped.
        OBEX_FreeHeaders(s->rsp.headers);
        s->rsp.headers = nullptr;
    }
    // After a DISCONNECT's answer the peer closes the connection.
    s->reset_after_write = !reset                             ? 0
                           : event == OBEX_SE_CLOSE_CONFIRM ? kResetPeerLeaving
                                                            : kResetPeerStays;
    if (server_write(srv, s, next, event) == kWritten) {
        after_written(srv, s);
    }
}

void send_error_response(ObexServerBlock* srv, ObexServerSession* s, BYTE code, BYTE next,
                         BYTE event, bool* write_failed) {
    *write_failed = false;
    OBEX_FreeHeaders(s->rsp.headers);
    s->rsp.headers = nullptr;
    s->rsp.error_rsp = 1;
    s->rsp.final = 1;
    s->rsp.rsp_code = code;
    tOBEX_ERRORS err = obex_encode_response(&s->rsp, obex_server_link(s), s->req.opcode);
    if (err != OBEX_SUCCESS) {
        OBEX_TRACE(1, "obex_encode_response failure: %d", err);
        return;
    }
    if (server_write(srv, s, next, event) == kFailed) {
        OBEX_TRACE(1, "obex_server_write failed");
        *write_failed = true;
    }
}

void protocol_error(ObexServerBlock* srv, ObexServerSession* s, BYTE event) {
    OBEX_TRACE(1, "OBEX bad state/event: %d/%d", s->state, event);
    bool failed = false;
    send_error_response(srv, s, RSP_BAD_REQUEST, OBEX_SS_NOT_CONNECTED, event, &failed);
    if (!failed) {
        force_close(srv, s);
    }
}

void close_during_transaction(ObexServerBlock* srv, ObexServerSession* s) {
    if (srv->unregistering) {
        obex_reset_server_session(srv, s);
        return;
    }
    tOBEX_HEADERS* h = s->req.headers;
    s->req.headers = nullptr;
    OBEX_FreeHeaders(s->rsp.headers);
    s->rsp.headers = nullptr;
    call_ind(srv, s->handle, Ind::kClose, 0, 0, h, OnFailure::kResetSession);
}

void lose_session(ObexServerBlock* srv, ObexServerSession* s, BYTE event_type) {
    if (s->state == OBEX_SS_NOT_CONNECTED) {
        return;
    }
    tOBEX_HEADERS* h = s->req.headers;
    s->req.headers = nullptr;
    const tOBEX_HANDLE handle = s->handle;
    obex_reset_server_session(srv, s, event_type == ET_TRAN_NOTICE);
    if (event_type == ET_TIMEOUT && s->port_bound) {
        obex_reset_server_port(static_cast<int>(s->port_index));
    }
    if (srv->unregistering) {
        OBEX_FreeHeaders(h);
        return;
    }
    call_ind(srv, handle, Ind::kClose, 0, 0, h, OnFailure::kCleanupServer);
}

void put_request(ObexServerBlock* srv, ObexServerSession* s) {
    constexpr BYTE ev = OBEX_SE_PUT_REQ;
    if (!s->req.final) {
        indicate(srv, s, OBEX_SS_PUT_INDICATED, ev, Ind::kPut, 0);
        return;
    }
    const tOBEX_HEADERS* h = s->req.headers;
    const DWORD flags = h != nullptr ? h->flags : 0;
    if (!(flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY))) {
        indicate(srv, s, OBEX_SS_DELETE_INDICATED, ev, Ind::kDelete);
    } else if ((flags & OBEX_HDR_END_BODY) && !(flags & OBEX_HDR_BODY) && h->body_len == 0) {
        indicate(srv, s, OBEX_SS_CREATE_INDICATED, ev, Ind::kCreate);
    } else {
        indicate(srv, s, OBEX_SS_PUT_INDICATED, ev, Ind::kPut, 1);
    }
}

void dispatch(ObexServerBlock* srv, ObexServerSession* s, BYTE event) {
    switch (s->state) {
        case OBEX_SS_NOT_CONNECTED:
            if (event == OBEX_SE_SESSION_OPEN_REQ) {
                indicate(srv, s, OBEX_SS_OPEN_INDICATED, event, Ind::kOpen);
                return;
            }
            break;
        case OBEX_SS_SESSION_CONNECTED:
            switch (event) {
                case OBEX_SE_PUT_REQ:
                    put_request(srv, s);
                    return;
                case OBEX_SE_GET_REQ:
                    indicate(srv, s, OBEX_SS_GET_INDICATED, event, Ind::kGet, s->req.final);
                    return;
                case OBEX_SE_SETPATH_REQ:
                    indicate(srv, s, OBEX_SS_SETPATH_INDICATED, event, Ind::kSetpath, s->req.backup,
                             s->req.no_create ? 0 : 1);
                    return;
                case OBEX_SE_SESSION_CLOSE_REQ:
                    indicate(srv, s, OBEX_SS_CLOSE_INDICATED, event, Ind::kClose);
                    return;
                default:
                    break;
            }
            break;
        case OBEX_SS_PUT_TRANSACTION:
            if (event == OBEX_SE_PUT_REQ) {
                indicate(srv, s, OBEX_SS_PUT_INDICATED, event, Ind::kPut, s->req.final);
                return;
            }
            break;
        case OBEX_SS_GET_TRANSACTION:
            if (event == OBEX_SE_GET_REQ) {
                if (s->rsp.headers != nullptr) {
                    OBEX_FreeHeaders(s->req.headers);
                    s->req.headers = nullptr;
                    respond(srv, s, OBEX_SE_GET_CONFIRM, true);
                } else {
                    indicate(srv, s, OBEX_SS_GET_INDICATED, event, Ind::kGet, s->req.final);
                }
                return;
            }
            break;
        case OBEX_SS_PUT_INDICATED:
            if (event == OBEX_SE_PUT_CONFIRM) {
                respond(srv, s, event, false);
                return;
            }
            break;
        case OBEX_SS_GET_INDICATED:
            if (event == OBEX_SE_GET_CONFIRM) {
                respond(srv, s, event, true);
                return;
            }
            break;
        case OBEX_SS_SETPATH_INDICATED:
            if (event == OBEX_SE_SETPATH_CONFIRM) {
                respond(srv, s, event, false);
                return;
            }
            break;
        case OBEX_SS_CREATE_INDICATED:
        case OBEX_SS_DELETE_INDICATED:
            if (event == OBEX_SE_CREATE_CONFIRM || event == OBEX_SE_DELETE_CONFIRM) {
                respond(srv, s, event, false);
                return;
            }
            break;
        case OBEX_SS_OPEN_INDICATED:
            if (event == OBEX_SE_OPEN_CONFIRM) {
                respond(srv, s, event, false);
                return;
            }
            break;
        case OBEX_SS_CLOSE_INDICATED:
            if (event == OBEX_SE_CLOSE_CONFIRM) {
                respond(srv, s, event, false);
                return;
            }
            break;
        case OBEX_SS_ABORT_INDICATED:
            if (event == OBEX_SE_ABORT_CONFIRM) {
                respond(srv, s, event, false);
            } else {
                OBEX_TRACE(4,
                           "OBEX Server: Ignoring %s event from app while waiting for ABORT "
                           "confirm",
                           event_name(event));
            }
            return;
        case OBEX_SS_PARTIAL_SENT:
            OBEX_TRACE(5, "OBEX_SS_PARTIAL_SENT !!! event:%s, next state: %s", event_name(event),
                       state_name(s->next_state));
            if (server_write(srv, s, s->next_state, OBEX_SE_TX_LEFTOVER) == kWritten) {
                after_written(srv, s);
            }
            return;
        default:
            OBEX_TRACE(1, "unknown/illegal state: %d", s->state);
            return;
    }
    protocol_error(srv, s, event);
}

}  // namespace

void obex_server_start_timer(ObexServerSession* s, WORD seconds) {
    if (s->timer_running) {
        BTU_TimerStop(&s->timer);
    }
    OBEX_TRACE(4, "OBEX Starting Server Timer of %d secs from %s: %d", seconds, "obex_ssm",
               __LINE__);
    s->timer.parameter = reinterpret_cast<uintptr_t>(&s->timer_block);
    BTU_TimerStart(&s->timer, BTU_TTYPE_OBEX_SERVER, seconds);
    s->timer_running = 1;
}

void obex_server_stop_timer(ObexServerSession* s) {
    if (s->timer_running) {
        OBEX_TRACE(4, "OBEX Stopping Server Timer (%s: %d)", "obex_ssm", __LINE__);
        BTU_TimerStop(&s->timer);
        s->timer_running = 0;
    }
}

void obex_server_sm(ObexServerBlock* srv, ObexServerSession* s, BYTE event_type) {
    if (!srv->in_use || !s->in_use) {
        return;
    }
    if (s->state > OBEX_SS_PARTIAL_SENT) {
        OBEX_TRACE(1, "unknown/illegal state: %d", s->state);
        return;
    }
    BYTE event = OBEX_SE_UNDEFINED;
    switch (event_type) {
        case ET_TRAN_REQ:
            switch (s->req.opcode) {
                case OBEX_REQ_CONNECT:
                    event = OBEX_SE_SESSION_OPEN_REQ;
                    break;
                case OBEX_REQ_DISCONNECT:
                    if (s->state == OBEX_SS_SESSION_CONNECTED) {
                        event = OBEX_SE_SESSION_CLOSE_REQ;
                        break;
                    }
                    if (s->state == OBEX_SS_NOT_CONNECTED) {
                        OBEX_TRACE(1, "received close req for non-connected session");
                        obex_free_pkt_ctx(&s->req);
                        return;
                    }
                    close_during_transaction(srv, s);
                    return;
                case OBEX_REQ_PUT:
                    event = OBEX_SE_PUT_REQ;
                    break;
                case OBEX_REQ_GET:
                    event = OBEX_SE_GET_REQ;
                    break;
                case OBEX_REQ_SETPATH:
                    event = OBEX_SE_SETPATH_REQ;
                    break;
                case OBEX_REQ_ABORT:
                    if (s->state == OBEX_SS_PARTIAL_SENT) {
                        // The response going out is finished first; the ABORT follows it.
                        s->abort_deferred = 1;
                        return;
                    }
                    abort_indication(srv, s);
                    return;
                default:
                    OBEX_TRACE(1, "bad request code from transport: %d", s->req.opcode);
                    return;
            }
            break;
        case ET_APP_CONF:
            event = s->pending_confirm;
            if (event == OBEX_SE_CLOSE_CONFIRM && s->state == OBEX_SS_PARTIAL_SENT) {
                // Taken up once the packet going out is all written.
                s->close_deferred = 1;
            } else if (event == OBEX_SE_CLOSE_CONFIRM && s->state != OBEX_SS_CLOSE_INDICATED) {
                set_state(s, OBEX_SS_CLOSE_INDICATED, OBEX_SE_CLOSE_CONFIRM);
            }
            break;
        case ET_TRAN_NOTICE:
        case ET_TIMEOUT:
            lose_session(srv, s, event_type);
            return;
        case OBEX_LS_ET_DATA_ENABLE:
            OBEX_TRACE(5, "OBEX_LS_ET_DATA_ENABLE !!! state:%s request code:%d",
                       state_name(s->state), s->req.opcode);
            if (s->state != OBEX_SS_PARTIAL_SENT) {
                return;
            }
            event = OBEX_SE_TX_LEFTOVER;
            break;
        default:
            OBEX_TRACE(1, "OBEX unknown or unexpected event type: %d", event_type);
            return;
    }
    dispatch(srv, s, event);
}
