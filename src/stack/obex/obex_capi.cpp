#include "stack/obex/obex_capi.h"

#include <cstdio>
#include <cstring>

#include "stack/obex/obex_diag.h"
#include "stack/obex/obex_int.h"
#include "stack/obex/obex_trace.h"

namespace {

constexpr const char* kFile = "obex_capi";

ObexClientTable g_clients;

#define CLIENT_ERR(e) obex_error_trace(kFile, __LINE__, (e))

// The two lookups that are not requests word their traces with two blanks and "client_handle".
enum class LookupTrace { kRequest, kQuery };

ObexClientBlock* find_client(tOBEX_HANDLE handle, LookupTrace trace = LookupTrace::kRequest) {
    const bool query = trace == LookupTrace::kQuery;
    const WORD index = obex_handle_index(handle);
    if (index >= OBEX_MAX_CLIENTS) {
        OBEX_TRACE(4, query ? "obex client:  bad client index %d" : "obex client: bad client index %d",
                   index);
        return nullptr;
    }
    ObexClientBlock& c = g_clients.clients[index];
    if (!c.in_use || c.handle != handle || handle == 0) {
        OBEX_TRACE(4,
                   query ? "obex client:  bad client_handle 0x%08X"
                         : "obex client: bad client handle 0x%08X",
                   handle);
        return nullptr;
    }
    return &c;
}

ObexClientSession* find_session(ObexClientBlock* c, tOBEX_HANDLE handle) {
    const WORD index = obex_handle_index(handle);
    if (index >= OBEX_MAX_CLIENT_SESSIONS) {
        OBEX_TRACE(4, "obex client: bad session index %d", index);
        return nullptr;
    }
    ObexClientSession& s = c->sessions[index];
    if (!s.in_use || s.handle != handle || handle == 0) {
        OBEX_TRACE(4, "obex client: bad session handle 0x%08X", handle);
        return nullptr;
    }
    return &s;
}

void notice_sessions() {
    if (g_clients.notice != nullptr) {
        const tOBEX_SESSION_NOTICE notice = g_clients.notice;
        const DWORD open_sessions = g_clients.open_sessions;
        obex_call_out([=] { notice(open_sessions); });
    }
}

ObexClientSession* create_session(ObexClientBlock* c, BYTE scn, const BYTE* bd_addr, WORD mtu,
                                  tOBEX_ERRORS* err) {
    if (c->sessions_in_use >= OBEX_MAX_CLIENT_SESSIONS) {
        *err = OBEX_ERR_RESOURCES;
        return nullptr;
    }
    for (WORD i = 0; i < OBEX_MAX_CLIENT_SESSIONS; ++i) {
        ObexClientSession& s = c->sessions[i];
        if (s.in_use) {
            continue;
        }
        s = {};
        s.generation = obex_next_generation(&c->session_generation);
        ++c->sessions_in_use;
        ++g_clients.open_sessions;
        notice_sessions();
        s.handle = obex_make_handle(s.generation, i);
        s.scn = scn;
        std::memcpy(s.bd_addr, bd_addr, 6);
        s.timer_block = {c->handle, static_cast<WORD>(c - g_clients.clients), s.handle, i};
        TimerList::InitEntry(&s.timer);
        s.timer.type = BTU_TTYPE_OBEX_CLIENT;
        s.timer.parameter = reinterpret_cast<uintptr_t>(&s.timer_block);
        s.write_timeout = 60;
        s.in_use = 1;
        s.tx_mtu = OBEX_MIN_MTU;
        s.local_mtu = mtu;
        GKI_queue_init(&s.queued);
        return &s;
    }
    OBEX_TRACE(1, "OBEX Logic Error");
    *err = OBEX_ERROR;
    return nullptr;
}

// The path shared by every request: checks, session creation for an opening CONNECT, the
// header record, and the message to the BTU task. The engine owns `headers` from here on unless
// the call names a registered client that is not well-behaved.
tOBEX_ERRORS post_request(tOBEX_HANDLE client, tOBEX_HANDLE* session_io, BYTE op, BYTE final,
                          BYTE backup, BYTE create, tOBEX_HEADERS* headers, BYTE scn,
                          const BYTE* bd_addr, WORD mtu) {
    ObexLock lock;
    bool owned = true;  // the engine must free `headers` on failure
    tOBEX_HEADERS* record = headers;
    ObexClientSession* created = nullptr;
    ObexClientBlock* c = nullptr;
    ObexClientSession* s = nullptr;
    tOBEX_ERRORS err = OBEX_SUCCESS;

    auto fail = [&](tOBEX_ERRORS e) {
        if (owned) {
            OBEX_FreeHeaders(record);
        }
        if (created != nullptr) {
            obex_client_free_session(c, created);
            if (session_io != nullptr) {
                *session_io = 0;
            }
        }
        return CLIENT_ERR(e);
    };

    if (!obex_initialised()) {
        OBEX_TRACE(4, "obex client:  not initialized");
        return fail(OBEX_ERR_NA);
    }
    c = find_client(client);
    if (c == nullptr) {
        return fail(OBEX_ERR_UNK_APP);
    }
    if (!c->well_behaved) {
        owned = false;
    }
    if (op == OBEX_COP_CONNECT && *session_io == 0) {
        if (bd_addr == nullptr) {
            return fail(OBEX_ERR_PARAM);
        }
        created = create_session(c, scn, bd_addr, mtu, &err);
        if (created == nullptr) {
            return fail(err);
        }
        s = created;
        *session_io = s->handle;
        if (!c->well_behaved && headers != nullptr) {
            record = obex_copy_headers(headers);
            owned = true;
            if (record == nullptr) {
                return fail(OBEX_ERR_RESOURCES);
            }
        }
    } else {
        s = find_session(c, *session_io);
        if (s == nullptr) {
            return fail(OBEX_ERR_CLOSED);
        }
        if (op == OBEX_COP_CONNECT) {
            s->conn_id = 0;
            s->uses_conn_id = 0;
            if (s->tx_mtu == 0) {
                s->tx_mtu = OBEX_MIN_MTU;
            }
        }
        if (record == nullptr) {
            if (s->uses_conn_id) {
                record = OBEX_AllocHeaders();
                owned = true;
                if (record == nullptr) {
                    return fail(OBEX_ERR_RESOURCES);
                }
                record->flags = OBEX_HDR_CONN_ID;
                record->conn_id = s->conn_id;
            }
        } else {
            err = obex_check_user_headers(record);
            if (err != OBEX_SUCCESS) {
                return fail(err);
            }
            if (!c->well_behaved) {
                record = obex_copy_headers(headers);
                owned = true;
                if (record == nullptr) {
                    return fail(OBEX_ERR_RESOURCES);
                }
            }
            if (s->uses_conn_id) {
                record->flags |= OBEX_HDR_CONN_ID;
                record->conn_id = s->conn_id;
            }
            err = obex_check_send_headers(record);
            if (err != OBEX_SUCCESS) {
                return fail(err);
            }
        }
    }
    switch (op) {
        case OBEX_COP_PUT:
        case OBEX_COP_GET:
        case OBEX_COP_SETPATH: {
            auto cb = op == OBEX_COP_PUT   ? reinterpret_cast<void*>(c->callbacks.put)
                      : op == OBEX_COP_GET ? reinterpret_cast<void*>(c->callbacks.get)
                                           : reinterpret_cast<void*>(c->callbacks.setpath);
            if (cb == nullptr) {
                return fail(OBEX_ERR_NO_CB);
            }
            if (!s->request_allowed) {
                return fail(OBEX_ERR_NA);
            }
            break;
        }
        case OBEX_COP_ABORT:
            if (c->callbacks.abort == nullptr) {
                return fail(OBEX_ERR_NO_CB);
            }
            break;
        default:
            break;
    }
    auto* msg = static_cast<ObexClientMsg*>(GKI_get_buffer(sizeof(ObexClientMsg)));
    if (msg == nullptr) {
        return fail(OBEX_ERR_RESOURCES);
    }
    msg->hdr = StackMsgHeader{BTU_MSG_OBEX_CLIENT, sizeof(ObexClientMsg), 0, 0};
    msg->client = client;
    msg->session = s->handle;
    msg->op = op;
    msg->final = final;
    msg->backup = backup;
    msg->create = create;
    msg->headers = record;
    s->request_allowed = 0;
    GKI_send_message(BTU_TASK_ID, BTU_MBOX, msg);
    return OBEX_SUCCESS;
}

void trace_request(const char* title, tOBEX_HANDLE client, tOBEX_HANDLE session, int final,
                   tOBEX_HEADERS* headers) {
    if (OBEX_GetTraceLevel() < 3) {
        return;
    }
    obex_trace_title(title);
    obex_trace_arg_handle("Client Handle", client);
    obex_trace_arg_handle("Session Handle", session);
    if (final >= 0) {
        obex_trace_arg_flag("Final", static_cast<DWORD>(final));
    }
    obex_trace_arg_headers(headers);
}

const char* op_name(BYTE op) {
    switch (op) {
        case OBEX_COP_CONNECT:
            return "CONNECT";
        case OBEX_COP_DISCONNECT:
            return "DISCONNECT";
        case OBEX_COP_PUT:
            return "PUT";
        case OBEX_COP_GET:
            return "GET";
        case OBEX_COP_SETPATH:
            return "SETPATH";
        case OBEX_COP_ABORT:
            return "ABORT";
        case OBEX_COP_UNREGISTER:
            return "Unregister";
        default:
            return "Unknown or Illegal Request Code";
    }
}

void free_msg(ObexClientMsg* msg) {
    OBEX_FreeHeaders(msg->headers);
    GKI_free_buffer(msg);
}

const char* request_name(BYTE op) {
    switch (op) {
        case OBEX_COP_CONNECT:
            return "CONNECT Request";
        case OBEX_COP_DISCONNECT:
            return "DISCONNECT Request";
        case OBEX_COP_PUT:
            return "PUT Request";
        case OBEX_COP_GET:
            return "GET Request";
        case OBEX_COP_SETPATH:
            return "SETPATH Request";
        case OBEX_COP_ABORT:
            return "ABORT Request";
        case OBEX_COP_UNREGISTER:
            return "Unregister";
        default:
            return "Unknown";
    }
}

void trace_dropped(const ObexClientMsg* msg, const char* why) {
    if (OBEX_GetTraceLevel() >= 4) {
        char text[96];
        std::snprintf(text, sizeof(text), "OBEX Core ignoring %s event - %s",
                      request_name(msg->op), why);
        obex_trace_core_event(text, false, msg->client, msg->session);
    }
}

}  // namespace

ObexClientTable& obex_client_table() {
    return g_clients;
}

ObexClientBlock* obex_find_client(tOBEX_HANDLE handle) {
    const WORD index = obex_handle_index(handle);
    if (handle == 0 || index >= OBEX_MAX_CLIENTS) {
        return nullptr;
    }
    ObexClientBlock& c = g_clients.clients[index];
    return c.in_use && c.handle == handle ? &c : nullptr;
}

bool obex_client_unregistering(tOBEX_HANDLE handle) {
    const ObexClientBlock* c = obex_find_client(handle);
    return c != nullptr && c->unregistering;
}

tOBEX_ERRORS OBEX_ClientRegister(BYTE well_behaved, const tOBEX_CLIENT_CBACKS* callbacks,
                                 tOBEX_HANDLE* client) {
    ObexLock lock;
    if (OBEX_GetTraceLevel() >= 3) {
        obex_trace_title("OBEX_ClientRegister:");
        obex_trace_arg_flag("Well Behaved", well_behaved);
        if (callbacks == nullptr) {
            OBEX_TRACE(3, "    Client Callbacks : MISSING!");
        } else {
            obex_trace_arg_present("Open Response", reinterpret_cast<void*>(callbacks->open));
            obex_trace_arg_present("Setpath Response", reinterpret_cast<void*>(callbacks->setpath));
            obex_trace_arg_present("Put Response", reinterpret_cast<void*>(callbacks->put));
            obex_trace_arg_present("Get Response", reinterpret_cast<void*>(callbacks->get));
            obex_trace_arg_present("Abort Response", reinterpret_cast<void*>(callbacks->abort));
            obex_trace_arg_present("Close Response", reinterpret_cast<void*>(callbacks->close));
        }
        obex_trace_arg_present("*Client Handle", client);
    }
    if (!obex_initialised()) {
        OBEX_TRACE(4, "obex client:  not initialized");
        return CLIENT_ERR(OBEX_ERR_NA);
    }
    if (g_clients.registered >= OBEX_MAX_CLIENTS) {
        return CLIENT_ERR(OBEX_ERR_RESOURCES);
    }
    if (callbacks == nullptr || callbacks->open == nullptr || callbacks->close == nullptr ||
        client == nullptr) {
        return CLIENT_ERR(OBEX_ERR_PARAM);
    }
    for (WORD i = 0; i < OBEX_MAX_CLIENTS; ++i) {
        ObexClientBlock& c = g_clients.clients[i];
        if (c.in_use) {
            continue;
        }
        c = {};
        c.in_use = 1;
        c.well_behaved = well_behaved;
        c.generation = obex_next_generation(&g_clients.generation);
        c.handle = obex_make_handle(c.generation, i);
        c.callbacks = *callbacks;
        for (ObexClientSession& s : c.sessions) {
            TimerList::InitEntry(&s.timer);
        }
        ++g_clients.registered;
        *client = c.handle;
        return OBEX_SUCCESS;
    }
    OBEX_TRACE(1, "OBEX Logic Error");
    return CLIENT_ERR(OBEX_ERROR);
}

tOBEX_ERRORS OBEX_ClientUnregister(tOBEX_HANDLE client) {
    ObexLock lock;
    if (OBEX_GetTraceLevel() >= 3) {
        obex_trace_title("OBEX_ClientUnregister:");
        obex_trace_arg_handle("Client Handle", client);
    }
    if (!obex_initialised()) {
        return CLIENT_ERR(OBEX_ERR_NA);
    }
    ObexClientBlock* c = find_client(client);
    if (c == nullptr) {
        return CLIENT_ERR(OBEX_ERR_UNK_APP);
    }
    auto* msg = static_cast<ObexClientMsg*>(GKI_get_buffer(sizeof(ObexClientMsg)));
    if (msg == nullptr) {
        return CLIENT_ERR(OBEX_ERR_RESOURCES);
    }
    c->unregistering = 1;
    *msg = {};
    msg->hdr = StackMsgHeader{BTU_MSG_OBEX_CLIENT, sizeof(ObexClientMsg), 0, 0};
    msg->client = client;
    msg->op = OBEX_COP_UNREGISTER;
    GKI_send_message(BTU_TASK_ID, BTU_MBOX, msg);
    return OBEX_SUCCESS;
}

tOBEX_ERRORS OBEX_OpenReq(tOBEX_HANDLE client, BYTE scn, const BYTE* bd_addr, WORD mtu,
                          tOBEX_HEADERS* headers, tOBEX_HANDLE* session) {
    if (OBEX_GetTraceLevel() >= 3) {
        obex_trace_title("OBEX_OpenReq:");
        obex_trace_arg_handle("Client Handle", client);
        obex_trace_arg_scn("SCN", scn);
        obex_trace_arg_addr("BD Addr", bd_addr);
        obex_trace_arg_present("*Session Handle", session);
        obex_trace_arg_mtu("MTU", mtu);
        obex_trace_arg_headers(headers);
    }
    if (mtu > OBEX_MAX_MTU) {
        OBEX_TRACE(4, "OBEX: Changing MTU on open request from %d to %d", mtu, OBEX_MAX_MTU);
        mtu = OBEX_MAX_MTU;
    }
    if (session == nullptr) {
        ObexLock lock;
        ObexClientBlock* c = obex_initialised() ? find_client(client) : nullptr;
        if (c == nullptr || c->well_behaved) {
            OBEX_FreeHeaders(headers);
        }
        return CLIENT_ERR(OBEX_ERR_PARAM);
    }
    *session = 0;
    return post_request(client, session, OBEX_COP_CONNECT, 1, 0, 0, headers, scn, bd_addr, mtu);
}

tOBEX_ERRORS OBEX_ReOpenReq(tOBEX_HANDLE client, BYTE scn, const BYTE* bd_addr, WORD mtu,
                            tOBEX_HEADERS* headers, tOBEX_HANDLE session) {
    if (OBEX_GetTraceLevel() >= 3) {
        obex_trace_title("OBEX_ReOpenReq:");
        obex_trace_arg_handle("Client Handle", client);
        obex_trace_arg_handle("Session Handle", session);
        obex_trace_arg_scn("SCN", scn);
        obex_trace_arg_addr("BD Addr", bd_addr);
        obex_trace_arg_mtu("MTU", mtu);
        obex_trace_arg_headers(headers);
    }
    if (mtu > OBEX_MAX_MTU) {
        OBEX_TRACE(4, "OBEX: Changing MTU on open request from %d to %d", mtu, OBEX_MAX_MTU);
    }
    // The handle of a session created here could not be returned: session 0 names no session.
    if (session == 0) {
        ObexLock lock;
        ObexClientBlock* c = obex_initialised() ? find_client(client) : nullptr;
        if (c == nullptr || c->well_behaved) {
            OBEX_FreeHeaders(headers);
        }
        return CLIENT_ERR(OBEX_ERR_CLOSED);
    }
    return post_request(client, &session, OBEX_COP_CONNECT, 1, 0, 0, headers, 0, nullptr, 0);
}

tOBEX_ERRORS OBEX_AuthReq(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    OBEX_TRACE(4, "OBEX:  Auth Req:  cli %#0lx; ses %#0lx", static_cast<unsigned long>(client),
               static_cast<unsigned long>(session));
    if (session == 0) {
        ObexLock lock;
        ObexClientBlock* c = obex_initialised() ? find_client(client) : nullptr;
        if (c == nullptr || c->well_behaved) {
            OBEX_FreeHeaders(headers);
        }
        return CLIENT_ERR(OBEX_ERR_CLOSED);
    }
    return post_request(client, &session, OBEX_COP_CONNECT, 1, 0, 0, headers, 0, nullptr, 0);
}

tOBEX_ERRORS OBEX_SetpathReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE backup, BYTE create,
                             tOBEX_HEADERS* headers) {
    if (OBEX_GetTraceLevel() >= 3) {
        obex_trace_title("OBEX_SetpathReq:");
        obex_trace_arg_handle("Client Handle", client);
        obex_trace_arg_handle("Session Handle", session);
        obex_trace_arg_flag("Backup", backup);
        obex_trace_arg_flag("Create", create);
        obex_trace_arg_headers(headers);
    }
    return post_request(client, &session, OBEX_COP_SETPATH, 1, backup, create, headers, 0, nullptr,
                        0);
}

tOBEX_ERRORS OBEX_PutReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE final,
                         tOBEX_HEADERS* headers) {
    trace_request("OBEX_PutReq:", client, session, final, headers);
    return post_request(client, &session, OBEX_COP_PUT, final, 0, 0, headers, 0, nullptr, 0);
}

tOBEX_ERRORS OBEX_GetReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE final,
                         tOBEX_HEADERS* headers) {
    trace_request("OBEX_GetReq:", client, session, final, headers);
    return post_request(client, &session, OBEX_COP_GET, final, 0, 0, headers, 0, nullptr, 0);
}

tOBEX_ERRORS OBEX_AbortReq(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    trace_request("OBEX_AbortReq:", client, session, -1, headers);
    return post_request(client, &session, OBEX_COP_ABORT, 1, 0, 0, headers, 0, nullptr, 0);
}

tOBEX_ERRORS OBEX_CloseReq(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_HEADERS* headers) {
    trace_request("OBEX_CloseReq:", client, session, -1, headers);
    return post_request(client, &session, OBEX_COP_DISCONNECT, 1, 0, 0, headers, 0, nullptr, 0);
}

tOBEX_ERRORS OBEX_SetClientWriteTimeout(tOBEX_HANDLE client, tOBEX_HANDLE session, WORD seconds) {
    if (seconds > 3600) {
        OBEX_TRACE(4, "obex client:  bad client write timeout %d", seconds);
        return CLIENT_ERR(OBEX_ERR_PARAM);
    }
    ObexLock lock;
    if (!obex_initialised()) {
        return CLIENT_ERR(OBEX_ERR_NA);
    }
    ObexClientBlock* c = find_client(client, LookupTrace::kQuery);
    if (c == nullptr) {
        return CLIENT_ERR(OBEX_ERR_UNK_APP);
    }
    ObexClientSession* s = find_session(c, session);
    if (s == nullptr) {
        return CLIENT_ERR(OBEX_ERR_CLOSED);
    }
    s->write_timeout = seconds == 0 ? 60 : seconds;
    return OBEX_SUCCESS;
}

BOOL OBEX_ClientTakesRecords(tOBEX_HANDLE client) {
    ObexLock lock;
    const ObexClientBlock* c = obex_initialised() ? find_client(client) : nullptr;
    return c == nullptr || c->well_behaved ? TRUE : FALSE;
}

WORD OBEX_GetClientPortHandle(tOBEX_HANDLE client, tOBEX_HANDLE session) {
    ObexLock lock;
    if (!obex_initialised()) {
        return 0;
    }
    ObexClientBlock* c = find_client(client, LookupTrace::kQuery);
    if (c == nullptr) {
        return 0;
    }
    ObexClientSession* s = find_session(c, session);
    if (s == nullptr) {
        return 0;
    }
    if (!s->port_bound) {
        OBEX_TRACE(4, "obex client:  port not assigned for client index %d session index %d",
                   obex_handle_index(client), obex_handle_index(session));
        return 0;
    }
    return s->port_handle;
}

tOBEX_ERRORS OBEX_RegisterClientSessionNotice(tOBEX_SESSION_NOTICE callback) {
    ObexLock lock;
    if (!obex_initialised()) {
        return CLIENT_ERR(OBEX_ERR_NA);
    }
    if (g_clients.notice != nullptr) {
        OBEX_TRACE(2, "obex client:  already registered");
        return CLIENT_ERR(OBEX_FAIL);
    }
    g_clients.notice = callback;
    OBEX_TRACE(4, "obex client:  Session Notice callback @%p registered",
               reinterpret_cast<void*>(callback));
    return OBEX_SUCCESS;
}

tOBEX_ERRORS OBEX_DeregisterClientSessionNotice(tOBEX_SESSION_NOTICE callback) {
    ObexLock lock;
    if (!obex_initialised()) {
        return CLIENT_ERR(OBEX_ERR_NA);
    }
    if (g_clients.notice == nullptr || g_clients.notice != callback) {
        OBEX_TRACE(2, "obex client:  not registered");
        return CLIENT_ERR(OBEX_FAIL);
    }
    g_clients.notice = nullptr;
    OBEX_TRACE(4, "obex client:  Session Notice callback @%p unregistered",
               reinterpret_cast<void*>(callback));
    return OBEX_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// BTU task

void obex_client_free_session(ObexClientBlock* c, ObexClientSession* s) {
    BTU_TimerStop(&s->timer);
    obex_free_pkt_ctx(&s->req);
    obex_free_pkt_ctx(&s->rsp);
    while (auto* m = static_cast<ObexClientMsg*>(GKI_queue_take(&s->queued))) {
        free_msg(m);
    }
    const WORD generation = s->generation;
    *s = {};
    s->generation = generation;
    TimerList::InitEntry(&s->timer);
    if (c->sessions_in_use > 0) {
        --c->sessions_in_use;
    }
    if (g_clients.open_sessions > 0) {
        --g_clients.open_sessions;
    }
    notice_sessions();
}

void obex_client_take_msg(ObexClientMsg* msg, bool from_queue) {
    ObexClientBlock* c = nullptr;
    const WORD ci = obex_handle_index(msg->client);
    if (ci < OBEX_MAX_CLIENTS && g_clients.clients[ci].in_use &&
        g_clients.clients[ci].handle == msg->client) {
        c = &g_clients.clients[ci];
    }
    if (c == nullptr) {
        trace_dropped(msg, "Client not found");
        free_msg(msg);
        return;
    }
    if (c->unregistering) {
        if (msg->op != OBEX_COP_UNREGISTER) {
            trace_dropped(msg, "Client is unregistering");
        }
        free_msg(msg);
        obex_client_cleanup(c);
        return;
    }
    const WORD si = obex_handle_index(msg->session);
    ObexClientSession* s = si < OBEX_MAX_CLIENT_SESSIONS ? &c->sessions[si] : nullptr;
    if (s != nullptr && s->in_use && s->handle == msg->session &&
        (s->state == OBEX_CS_PARTIAL_SENT || (!from_queue && !GKI_queue_empty(&s->queued)))) {
        // Requests wait in order behind the packet still going out.
        OBEX_TRACE(5, "next_req: x%x,p_iobuf: x%x", msg->op, s->req.leftover_len);
        GKI_queue_append(&s->queued, msg);
        return;
    }
    if (s == nullptr || !s->in_use || s->handle != msg->session) {
        trace_dropped(msg, "Session not found");
        free_msg(msg);
        return;
    }
    obex_free_pkt_ctx(&s->req);
    s->req.opcode = msg->op;
    s->req.final = msg->final;
    s->req.headers = msg->headers;
    if (msg->op == OBEX_COP_SETPATH) {
        s->req.backup = msg->backup;
        s->req.no_create = msg->create ? 0 : 1;
    }
    if (OBEX_GetTraceLevel() >= 4) {
        char text[96];
        std::snprintf(text, sizeof(text), "OBEX Core received event 0x%02X - (%s)", msg->op,
                      op_name(msg->op));
        obex_trace_core_event(text, false, msg->client, msg->session);
    }
    GKI_free_buffer(msg);
    obex_client_sm(c, s, ET_APP_REQ);
}

void obex_client_drain_queue(ObexClientBlock* c, ObexClientSession* s) {
    while (c->in_use && s->in_use && s->state != OBEX_CS_PARTIAL_SENT &&
           !GKI_queue_empty(&s->queued)) {
        auto* msg = static_cast<ObexClientMsg*>(GKI_queue_take(&s->queued));
        obex_client_take_msg(msg, true);
    }
}

void obex_client_core(StackMsgHeader* hdr) {
    ObexLock lock;
    auto* msg = reinterpret_cast<ObexClientMsg*>(hdr);
    OBEX_TRACE(4, "OBEX Client Core:  Received msg from API w/ len %d", hdr->length);
    const WORD ci = obex_handle_index(msg->client);
    const WORD si = obex_handle_index(msg->session);
    obex_client_take_msg(msg, false);
    if (ci < OBEX_MAX_CLIENTS && si < OBEX_MAX_CLIENT_SESSIONS) {
        ObexClientBlock& c = g_clients.clients[ci];
        if (c.in_use) {
            obex_client_drain_queue(&c, &c.sessions[si]);
        }
    }
}

void obex_client_timeout(TimerListEntry* entry) {
    ObexLock lock;
    OBEX_TRACE(4, "OBEX Client:  Timeout occurred for TLE @0x%p", static_cast<void*>(entry));
    auto* block = reinterpret_cast<ObexClientTimerBlock*>(entry->parameter);
    if (block == nullptr || block->client_slot >= OBEX_MAX_CLIENTS ||
        block->session_slot >= OBEX_MAX_CLIENT_SESSIONS) {
        OBEX_TRACE(5, "Ignoring Client Timeout");
        return;
    }
    ObexClientBlock& c = g_clients.clients[block->client_slot];
    ObexClientSession& s = c.sessions[block->session_slot];
    if (c.handle == 0 || c.handle != block->client || s.handle == 0 || s.handle != block->session ||
        !s.timer_running || !s.in_use) {
        OBEX_TRACE(5, "Ignoring Client Timeout");
        return;
    }
    obex_trace_core_event("OBEX Client Timeout", false, c.handle, s.handle);
    s.timer_running = 0;
    obex_release_client_port(&c, &s);
    obex_client_sm(&c, &s, ET_TIMEOUT);
    if (c.in_use && s.in_use) {
        obex_client_drain_queue(&c, &s);
    }
}
