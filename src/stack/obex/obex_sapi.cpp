#include "stack/obex/obex_sapi.h"

#include <cstdio>
#include <cstring>

#include "stack/obex/obex_diag.h"
#include "stack/obex/obex_int.h"
#include "stack/obex/obex_trace.h"

namespace {

constexpr const char* kFile = "obex_sapi";
#define SERVER_ERR(e) obex_error_trace(kFile, __LINE__, (e))

ObexServerTable g_servers;

ObexServerBlock* find_server(tOBEX_HANDLE handle, bool log) {
    const WORD index = obex_handle_index(handle);
    if (index >= OBEX_MAX_SERVERS) {
        if (log) {
            OBEX_TRACE(2, "obex server:  bad server index %d", index);
        }
        return nullptr;
    }
    ObexServerBlock& s = g_servers.servers[index];
    if (!s.in_use || s.handle != handle || handle == 0) {
        if (log) {
            OBEX_TRACE(2, "obex server:  bad server_handle 0x%08X", handle);
        }
        return nullptr;
    }
    return &s;
}

ObexServerSession* find_session(ObexServerBlock* srv, tOBEX_HANDLE handle) {
    const WORD index = obex_handle_index(handle);
    if (index >= OBEX_MAX_SERVER_SESSIONS) {
        return nullptr;
    }
    ObexServerSession& s = srv->sessions[index];
    if (!s.in_use || s.handle != handle || handle == 0) {
        return nullptr;
    }
    return &s;
}

void notice_sessions() {
    if (g_servers.notice != nullptr) {
        const tOBEX_SESSION_NOTICE notice = g_servers.notice;
        const DWORD open_sessions = g_servers.open_sessions;
        obex_call_out([=] { notice(open_sessions); });
    }
}

// How a confirm taken is traced; PUT and GET confirms without a code say which one they got.
const char* confirm_trace_name(BYTE op) {
    switch (op) {
        case OBEX_SOP_PUT_CNF:
            return "PUT";
        case OBEX_SOP_GET_CNF:
            return "GET";
        case OBEX_SOP_SETPATH_CNF:
            return "SETPATH";
        case OBEX_SOP_CREATE_CNF:
            return "CREATE";
        case OBEX_SOP_DELETE_CNF:
            return "DELETE";
        case OBEX_SOP_OPEN_CNF:
            return "OPEN";
        case OBEX_SOP_CLOSE_CNF:
            return "CLOSE";
        case OBEX_SOP_ABORT_CNF:
            return "ABORT";
        default:
            return "Unknown or illegal confirmation";
    }
}

bool same_target(const BYTE* a, DWORD alen, const BYTE* b, DWORD blen) {
    return alen == blen && (alen == 0 || std::memcmp(a, b, alen) == 0);
}

const char* confirm_name(BYTE op) {
    switch (op) {
        case OBEX_SOP_REGISTER:
            return "Unregister";
        case OBEX_SOP_PUT_CNF:
            return "PUT Confirm";
        case OBEX_SOP_GET_CNF:
            return "GET Confirm";
        case OBEX_SOP_SETPATH_CNF:
            return "SETPATH Confirm";
        case OBEX_SOP_CREATE_CNF:
            return "CREATE Confirm";
        case OBEX_SOP_DELETE_CNF:
            return "DELETE Confirm";
        case OBEX_SOP_OPEN_CNF:
            return "OPEN Confirm";
        case OBEX_SOP_CLOSE_CNF:
            return "CLOSE Confirm";
        case OBEX_SOP_ABORT_CNF:
            return "ABORT Confirm";
        default:
            return "Unknown";
    }
}

ObexServerMsg* new_msg() {
    auto* msg = static_cast<ObexServerMsg*>(GKI_get_buffer(sizeof(ObexServerMsg)));
    if (msg != nullptr) {
        *msg = {};
        msg->hdr = StackMsgHeader{BTU_MSG_OBEX_SERVER, sizeof(ObexServerMsg), 0, 0};
    }
    return msg;
}

const char* confirm_title(BYTE op) {
    switch (op) {
        case OBEX_SOP_PUT_CNF:
            return "OBEX_PutCnf:";
        case OBEX_SOP_GET_CNF:
            return "OBEX_GetCnf:";
        case OBEX_SOP_SETPATH_CNF:
            return "OBEX_SetpathCnf:";
        case OBEX_SOP_CREATE_CNF:
            return "OBEX_CreateCnf:";
        case OBEX_SOP_DELETE_CNF:
            return "OBEX_DeleteCnf:";
        case OBEX_SOP_OPEN_CNF:
            return "OBEX_OpenCnf:";
        case OBEX_SOP_CLOSE_CNF:
            return "OBEX_CloseCnf:";
        case OBEX_SOP_ABORT_CNF:
            return "OBEX_AbortCnf:";
        default:
            return "OBEX Confirm:";
    }
}

// The path shared by the confirms. The engine owns `headers` from the moment of the call
// unless the call names a registered server that is not well-behaved.
tOBEX_ERRORS post_confirm(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE op, tOBEX_ERRORS err,
                          DWORD rsp_code, BYTE final, WORD mtu, tOBEX_HEADERS* headers) {
    if (OBEX_GetTraceLevel() >= 3) {
        obex_trace_title(confirm_title(op));
        obex_trace_arg_handle("Server Handle", server);
        obex_trace_arg_handle("Session Handle", session);
        if (op == OBEX_SOP_OPEN_CNF) {
            obex_trace_arg_mtu("MTU", mtu);
        }
        obex_trace_arg_err("OBEX Errors", err);
        obex_trace_arg_rsp("Response Code", rsp_code);
        if (op == OBEX_SOP_GET_CNF) {
            obex_trace_arg_flag("Final", final);
        }
        obex_trace_arg_headers(headers);
    }
    ObexLock lock;
    bool owned = true;
    tOBEX_HEADERS* record = headers;
    auto fail = [&](tOBEX_ERRORS e) {
        if (owned) {
            OBEX_FreeHeaders(record);
        }
        return SERVER_ERR(e);
    };
    if (!obex_initialised()) {
        return fail(OBEX_ERR_NA);
    }
    ObexServerBlock* srv = find_server(server, op != OBEX_SOP_CLOSE_CNF);
    if (srv == nullptr) {
        if (op == OBEX_SOP_CLOSE_CNF && obex_handle_index(server) < OBEX_MAX_SERVERS) {
            // The server went away: its record is freed here rather than left behind.
            OBEX_FreeHeaders(headers);
            return OBEX_SUCCESS;
        }
        return fail(OBEX_ERR_UNK_APP);
    }
    owned = srv->well_behaved != 0;
    const WORD si = obex_handle_index(session);
    if (si >= OBEX_MAX_SERVER_SESSIONS) {
        OBEX_TRACE(2, "obex server:  bad session index %d", si);
        return fail(OBEX_ERR_CLOSED);
    }
    ObexServerSession* s = find_session(srv, session);
    if (s == nullptr) {
        if (op == OBEX_SOP_CLOSE_CNF) {
            if (owned) {
                OBEX_FreeHeaders(headers);
            }
            return OBEX_SUCCESS;
        }
        OBEX_TRACE(2, "obex server:  bad session_handle 0x%08X", session);
        return fail(OBEX_ERR_CLOSED);
    }
    if (op != OBEX_SOP_CLOSE_CNF && op != OBEX_SOP_ABORT_CNF && !s->indication_pending) {
        return fail(OBEX_ERR_NA);
    }
    if (headers != nullptr) {
        tOBEX_ERRORS check = obex_check_user_headers(headers);
        if (check != OBEX_SUCCESS) {
            return fail(check);
        }
        if (!owned) {
            record = obex_copy_headers(headers);
            owned = true;
            if (record == nullptr) {
                return fail(OBEX_ERR_RESOURCES);
            }
        }
        check = obex_check_send_headers(record);
        if (check != OBEX_SUCCESS) {
            return fail(check);
        }
    }
    if (s->uses_conn_id) {
        if (record == nullptr) {
            record = OBEX_AllocHeaders();
            owned = true;
            if (record == nullptr) {
                return fail(OBEX_ERR_RESOURCES);
            }
        }
        record->flags |= OBEX_HDR_CONN_ID;
        record->conn_id = s->conn_id;
    }
    ObexServerMsg* msg = new_msg();
    if (msg == nullptr) {
        return fail(OBEX_ERR_RESOURCES);
    }
    if (op == OBEX_SOP_OPEN_CNF && s->directed && srv->target != nullptr &&
        (record == nullptr || !(record->flags & OBEX_HDR_WHO))) {
        if (record == nullptr) {
            record = OBEX_AllocHeaders();
            owned = true;
        }
        BYTE* who = record != nullptr ? OBEX_GetBuf(static_cast<WORD>(srv->target_len)) : nullptr;
        if (who == nullptr) {
            GKI_free_buffer(msg);
            return fail(OBEX_ERR_RESOURCES);
        }
        std::memcpy(who, srv->target, srv->target_len);
        record->flags |= OBEX_HDR_WHO;
        record->who = who;
        record->who_len = srv->target_len;
    }
    msg->server = server;
    msg->session = session;
    msg->op = op;
    msg->err = err;
    msg->rsp_code = rsp_code;
    msg->final = final;
    msg->headers = record;
    s->indication_pending = 0;
    GKI_send_message(BTU_TASK_ID, BTU_MBOX, msg);
    return OBEX_SUCCESS;
}

}  // namespace

ObexServerTable& obex_server_table() {
    return g_servers;
}

ObexServerBlock* obex_find_server(tOBEX_HANDLE handle) {
    return find_server(handle, false);
}

bool obex_server_unregistering(tOBEX_HANDLE handle) {
    const ObexServerBlock* srv = find_server(handle, false);
    return srv != nullptr && srv->unregistering;
}

tOBEX_LINK obex_server_link(const ObexServerSession* s) {
    tOBEX_LINK link{};
    link.uses_conn_id = s->uses_conn_id;
    link.conn_id = s->conn_id;
    link.tx_mtu = s->tx_mtu;
    link.local_mtu = s->local_mtu;
    return link;
}

tOBEX_ERRORS OBEX_ServerRegister(BYTE well_behaved, const tOBEX_TARGET* target, BYTE scn,
                                 const tOBEX_SERVER_CBACKS* callbacks, tOBEX_HANDLE* server) {
    if (OBEX_GetTraceLevel() >= 3) {
        obex_trace_title("OBEX_ServerRegister:");
        obex_trace_arg_flag("Well Behaved", well_behaved);
        if (callbacks == nullptr) {
            OBEX_TRACE(3, "    Server Callbacks : MISSING!");
        } else {
            obex_trace_arg_present("Open Indication", reinterpret_cast<void*>(callbacks->open));
            obex_trace_arg_present("Setpath Indication",
                                   reinterpret_cast<void*>(callbacks->setpath));
            obex_trace_arg_present("Put Indication", reinterpret_cast<void*>(callbacks->put));
            obex_trace_arg_present("Create Indication", reinterpret_cast<void*>(callbacks->create));
            obex_trace_arg_present("Delete Indication", reinterpret_cast<void*>(callbacks->del));
            obex_trace_arg_present("Get Indication", reinterpret_cast<void*>(callbacks->get));
            obex_trace_arg_present("Abort Indication", reinterpret_cast<void*>(callbacks->abort));
            obex_trace_arg_present("Close Indication", reinterpret_cast<void*>(callbacks->close));
        }
        obex_trace_arg_present("*Server Handle", server);
    }
    ObexLock lock;
    if (!obex_initialised()) {
        return SERVER_ERR(OBEX_ERR_NA);
    }
    if (g_servers.registered >= OBEX_MAX_SERVERS) {
        return SERVER_ERR(OBEX_ERR_RESOURCES);
    }
    if (callbacks == nullptr || callbacks->open == nullptr || callbacks->close == nullptr ||
        server == nullptr) {
        return SERVER_ERR(OBEX_ERR_PARAM);
    }
    for (const ObexServerBlock& other : g_servers.servers) {
        // A server whose unregistration is still queued gives its channel up before this
        // registration is handled (the BTU task takes both in order): no duplicate.
        if (!other.in_use || other.unregistering || other.scn != scn) {
            continue;
        }
        if (!other.has_target || target == nullptr) {
            return OBEX_ERR_DUP_SERVER;
        }
        const bool other_empty = other.target == nullptr;
        const bool new_empty = target->data == nullptr;
        if (other_empty && new_empty) {
            return OBEX_ERR_DUP_SERVER;
        }
        if (!other_empty && !new_empty &&
            same_target(other.target, other.target_len, target->data, target->len)) {
            return OBEX_ERR_DUP_SERVER;
        }
    }
    ObexServerMsg* msg = new_msg();
    if (msg == nullptr) {
        OBEX_TRACE(1, "No GKI buffers available to register OBEX Server");
        return SERVER_ERR(OBEX_ERR_RESOURCES);
    }
    BYTE* copy = nullptr;
    if (target != nullptr && target->data != nullptr && target->len != 0) {
        copy = target->len <= 0xFFFF ? OBEX_GetBuf(static_cast<WORD>(target->len)) : nullptr;
        if (copy == nullptr) {
            OBEX_TRACE(1, "No GKI buffers available to register OBEX Server");
            GKI_free_buffer(msg);
            return SERVER_ERR(OBEX_ERR_RESOURCES);
        }
        std::memcpy(copy, target->data, target->len);
    }
    for (WORD i = 0; i < OBEX_MAX_SERVERS; ++i) {
        ObexServerBlock& srv = g_servers.servers[i];
        if (srv.in_use) {
            continue;
        }
        srv = {};
        for (ObexServerSession& s : srv.sessions) {
            TimerList::InitEntry(&s.timer);
        }
        srv.in_use = 1;
        srv.generation = obex_next_generation(&g_servers.generation);
        ++g_servers.registered;
        srv.registration_pending = 1;
        srv.well_behaved = well_behaved;
        srv.index = i;
        srv.handle = obex_make_handle(srv.generation, i);
        srv.port_base = static_cast<WORD>(i * OBEX_MAX_SERVER_SESSIONS);
        srv.scn = scn;
        if (target != nullptr) {
            srv.has_target = 1;
            srv.target_len = target->data != nullptr ? target->len : 0;
            srv.target = copy;
        }
        srv.callbacks = *callbacks;
        *server = srv.handle;
        msg->server = srv.handle;
        GKI_send_message(BTU_TASK_ID, BTU_MBOX, msg);
        return OBEX_SUCCESS;
    }
    OBEX_TRACE(1, "OBEX Logic Error");
    OBEX_FreeBuf(copy);
    GKI_free_buffer(msg);
    return SERVER_ERR(OBEX_ERROR);
}

tOBEX_ERRORS OBEX_ServerUnregister(tOBEX_HANDLE server) {
    if (OBEX_GetTraceLevel() >= 3) {
        obex_trace_title("OBEX_ServerUnregister:");
        obex_trace_arg_handle("Server Handle", server);
    }
    ObexLock lock;
    if (!obex_initialised()) {
        return SERVER_ERR(OBEX_ERR_NA);
    }
    ObexServerBlock* srv = find_server(server, true);
    if (srv == nullptr) {
        return SERVER_ERR(OBEX_ERR_UNK_APP);
    }
    ObexServerMsg* msg = new_msg();
    if (msg == nullptr) {
        return SERVER_ERR(OBEX_ERR_RESOURCES);
    }
    srv->unregistering = 1;
    msg->server = server;
    GKI_send_message(BTU_TASK_ID, BTU_MBOX, msg);
    return OBEX_SUCCESS;
}

tOBEX_ERRORS OBEX_OpenCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                          DWORD rsp_code, WORD mtu, tOBEX_HEADERS* headers) {
    if (mtu > OBEX_MAX_MTU) {
        OBEX_TRACE(4, "OBEX: Changing MTU on open confirm from %d to %d", mtu, OBEX_MAX_MTU);
        mtu = OBEX_MAX_MTU;
    }
    return post_confirm(server, session, OBEX_SOP_OPEN_CNF, err, rsp_code, 0, mtu, headers);
}
tOBEX_ERRORS OBEX_SetpathCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                             DWORD rsp_code, tOBEX_HEADERS* headers) {
    return post_confirm(server, session, OBEX_SOP_SETPATH_CNF, err, rsp_code, 0, 0, headers);
}
tOBEX_ERRORS OBEX_PutCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                         DWORD rsp_code, tOBEX_HEADERS* headers) {
    return post_confirm(server, session, OBEX_SOP_PUT_CNF, err, rsp_code, 0, 0, headers);
}
tOBEX_ERRORS OBEX_CreateCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                            DWORD rsp_code, tOBEX_HEADERS* headers) {
    return post_confirm(server, session, OBEX_SOP_CREATE_CNF, err, rsp_code, 0, 0, headers);
}
tOBEX_ERRORS OBEX_DeleteCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                            DWORD rsp_code, tOBEX_HEADERS* headers) {
    return post_confirm(server, session, OBEX_SOP_DELETE_CNF, err, rsp_code, 0, 0, headers);
}
tOBEX_ERRORS OBEX_GetCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                         DWORD rsp_code, BYTE final, tOBEX_HEADERS* headers) {
    return post_confirm(server, session, OBEX_SOP_GET_CNF, err, rsp_code, final, 0, headers);
}
tOBEX_ERRORS OBEX_AbortCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                           DWORD rsp_code, tOBEX_HEADERS* headers) {
    return post_confirm(server, session, OBEX_SOP_ABORT_CNF, err, rsp_code, 0, 0, headers);
}
tOBEX_ERRORS OBEX_CloseCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_ERRORS err,
                           DWORD rsp_code, tOBEX_HEADERS* headers) {
    return post_confirm(server, session, OBEX_SOP_CLOSE_CNF, err, rsp_code, 0, 0, headers);
}

tOBEX_ERRORS OBEX_SetServerTimeouts(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD write_timeout,
                                    WORD idle_timeout) {
    if (write_timeout > 3600) {
        OBEX_TRACE(2, "obex server:  bad server write timeout %d", write_timeout);
        return SERVER_ERR(OBEX_ERR_PARAM);
    }
    if (idle_timeout > 43200) {
        OBEX_TRACE(2, "obex server:  bad server idle timeout %d", idle_timeout);
        return SERVER_ERR(OBEX_ERR_PARAM);
    }
    ObexLock lock;
    if (!obex_initialised()) {
        return SERVER_ERR(OBEX_ERR_NA);
    }
    ObexServerBlock* srv = find_server(server, false);
    if (srv == nullptr) {
        return SERVER_ERR(OBEX_ERR_UNK_APP);
    }
    const WORD si = obex_handle_index(session);
    if (si >= OBEX_MAX_SERVER_SESSIONS) {
        OBEX_TRACE(2, "obex server: bad session index %d", si);
        return SERVER_ERR(OBEX_ERR_CLOSED);
    }
    ObexServerSession* s = find_session(srv, session);
    if (s == nullptr) {
        OBEX_TRACE(2, "obex server: bad session handle 0x%08X", session);
        return SERVER_ERR(OBEX_ERR_CLOSED);
    }
    s->write_timeout = write_timeout == 0 ? 60 : write_timeout;
    s->idle_timeout = idle_timeout == 0 ? 180 : idle_timeout;
    return OBEX_SUCCESS;
}

BOOL OBEX_ServerTakesRecords(tOBEX_HANDLE server) {
    ObexLock lock;
    const ObexServerBlock* srv = obex_initialised() ? find_server(server, false) : nullptr;
    return srv == nullptr || srv->well_behaved ? TRUE : FALSE;
}

WORD OBEX_GetServerPortHandle(tOBEX_HANDLE server, tOBEX_HANDLE session) {
    ObexLock lock;
    if (!obex_initialised()) {
        return 0;
    }
    ObexServerBlock* srv = find_server(server, false);
    ObexServerSession* s = srv != nullptr ? find_session(srv, session) : nullptr;
    if (s == nullptr) {
        return 0;
    }
    if (!s->port_bound) {
        OBEX_TRACE(4, "obex server:  port not assigned for server index %d session index %d",
                   obex_handle_index(server), obex_handle_index(session));
        return 0;
    }
    return s->port_handle;
}

BOOL OBEX_GetServerPeerAddr(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE* bd_addr) {
    ObexLock lock;
    if (!obex_initialised() || bd_addr == nullptr) {
        return FALSE;
    }
    ObexServerBlock* srv = find_server(server, false);
    ObexServerSession* s = srv != nullptr ? find_session(srv, session) : nullptr;
    if (s == nullptr) {
        return FALSE;
    }
    std::memcpy(bd_addr, s->bd_addr, 6);
    return TRUE;
}

tOBEX_ERRORS OBEX_RegisterServerSessionNotice(tOBEX_SESSION_NOTICE callback) {
    ObexLock lock;
    if (!obex_initialised()) {
        OBEX_TRACE(2, "obex server:  not initialized");
        return OBEX_ERR_NA;
    }
    if (g_servers.notice != nullptr) {
        OBEX_TRACE(2, "obex server:  already registered");
        return OBEX_FAIL;
    }
    g_servers.notice = callback;
    return OBEX_SUCCESS;
}

tOBEX_ERRORS OBEX_DeregisterServerSessionNotice(tOBEX_SESSION_NOTICE callback) {
    ObexLock lock;
    if (!obex_initialised()) {
        OBEX_TRACE(2, "obex server:  not initialized");
        return OBEX_ERR_NA;
    }
    if (g_servers.notice == nullptr || g_servers.notice != callback) {
        OBEX_TRACE(2, "obex server:  not registered");
        return OBEX_FAIL;
    }
    g_servers.notice = nullptr;
    return OBEX_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// BTU task

void obex_server_core(StackMsgHeader* hdr) {
    ObexLock lock;
    auto* msg = reinterpret_cast<ObexServerMsg*>(hdr);
    OBEX_TRACE(4, "OBEX Server Core:  Received msg from API w/ len %d", hdr->length);
    auto drop = [&](const char* why) {
        if (OBEX_GetTraceLevel() >= 4) {
            char text[96];
            std::snprintf(text, sizeof(text), "OBEX Core ignoring %s event - %s",
                          confirm_name(msg->op), why);
            obex_trace_core_event(text, true, msg->server, msg->session);
        }
        OBEX_FreeHeaders(msg->headers);
        GKI_free_buffer(msg);
    };
    ObexServerBlock* srv = find_server(msg->server, false);
    if (srv == nullptr) {
        drop("Server not found");
        return;
    }
    if (srv->unregistering) {
        if (msg->rsp_code != 0) {
            OBEX_TRACE(4, "Server is unregistering");
        }
        obex_cleanup_server(srv);
        OBEX_FreeHeaders(msg->headers);
        GKI_free_buffer(msg);
        return;
    }
    ObexServerSession* s = find_session(srv, msg->session);
    if (s != nullptr) {
        s->pending_confirm = msg->op;
        s->rsp.rsp_code = msg->rsp_code & 0x7F;
        if (msg->err != OBEX_SUCCESS) {
            s->rsp.error_rsp = 1;
            if (s->rsp.rsp_code == 0) {
                s->rsp.rsp_code = RSP_SERVICE_UNAVAILABLE;
            }
        } else {
            s->rsp.error_rsp = 0;
        }
        s->rsp.final = msg->final;
        OBEX_FreeHeaders(s->rsp.headers);
        s->rsp.headers = msg->headers;
        const char* confirm_text = confirm_trace_name(msg->op);
        if (s->rsp.rsp_code == 0) {
            switch (msg->op) {
                case OBEX_SOP_PUT_CNF:
                    s->rsp.rsp_code = s->req.final ? RSP_OK : RSP_CONTINUE;
                    confirm_text = s->req.final ? "PUT (OK)" : "PUT (CONTINUE)";
                    break;
                case OBEX_SOP_GET_CNF:
                    s->rsp.rsp_code = msg->final ? RSP_OK : RSP_CONTINUE;
                    confirm_text = msg->final ? "GET (OK)" : "GET (CONTINUE)";
                    break;
                default:
                    s->rsp.rsp_code = RSP_OK;
                    break;
            }
        }
        if (OBEX_GetTraceLevel() >= 3) {
            OBEX_TRACE(3, "       Response Code : 0x%02X - %s", s->rsp.rsp_code,
                       obex_rsp_code_name(s->rsp.rsp_code));
            char text[128];
            std::snprintf(
                text, sizeof(text), "OBEX Core received %s event with %s Response code (0x%02X)",
                confirm_text, obex_rsp_code_name(s->rsp.rsp_code), msg->rsp_code);
            obex_trace_core_event(text, true, msg->server, msg->session);
        }
        GKI_free_buffer(msg);
        obex_server_sm(srv, s, ET_APP_CONF);
        return;
    }
    if (srv->registration_pending && msg->session == 0 && msg->op == OBEX_SOP_REGISTER &&
        msg->err == 0 && msg->rsp_code == 0 && msg->headers == nullptr) {
        srv->registration_pending = 0;
        srv->port_base = static_cast<WORD>(srv->index * OBEX_MAX_SERVER_SESSIONS);
        srv->ports_held = 0;
        obex_assign_server_port(srv);
        OBEX_TRACE(4, "OBEX Core Registering Server Handle : 0x%08X", srv->handle);
        GKI_free_buffer(msg);
        return;
    }
    OBEX_TRACE(2, "OBEX received event for unknown server session");
    drop("Session not found");
}

void obex_select_server_session(int port_index, const tOBEX_HEADERS* h,
                                ObexServerBlock** server_out, ObexServerSession** session_out) {
    *server_out = nullptr;
    *session_out = nullptr;
    const WORD handle = obex_server_port(port_index)->handle;
    const bool has_target = h != nullptr && (h->flags & OBEX_HDR_TARGET) && h->target_count > 0;
    ObexServerBlock* taken = nullptr;
    ObexServerSession* taken_session = nullptr;
    ObexServerBlock* kept = nullptr;
    ObexServerSession* kept_session = nullptr;
    DWORD kept_pos = 0;
    ObexServerBlock* empty = nullptr;
    ObexServerSession* empty_session = nullptr;
    for (ObexServerBlock& srv : g_servers.servers) {
        if (!srv.in_use || srv.unregistering || srv.open_sessions >= OBEX_MAX_SERVER_SESSIONS) {
            continue;
        }
        ObexServerSession* free_session = nullptr;
        for (ObexServerSession& s : srv.sessions) {
            // Servers of one channel listen on one port; a stale handle kept by a session
            // whose entry has moved on does not count.
            const ObexServerPort* entry = obex_server_port(static_cast<int>(s.port_index));
            if (!s.in_use && s.port_bound && s.port_handle == handle && entry->in_use &&
                entry->handle == handle) {
                free_session = &s;
                break;
            }
        }
        if (free_session == nullptr) {
            continue;
        }
        if (!srv.has_target) {
            taken = &srv;
            taken_session = free_session;
            break;
        }
        if (srv.target == nullptr) {
            if (empty == nullptr) {
                empty = &srv;
                empty_session = free_session;
            }
            if (!has_target) {
                taken = &srv;
                taken_session = free_session;
                break;
            }
            continue;
        }
        if (!has_target) {
            continue;
        }
        bool take_now = false;
        for (DWORD k = 0; k < h->target_count && k < OBEX_MAX_TARGETS; ++k) {
            if (same_target(srv.target, srv.target_len, h->targets[k].data, h->targets[k].len)) {
                if (kept == nullptr || k < kept_pos) {
                    kept = &srv;
                    kept_session = free_session;
                    kept_pos = k;
                }
                take_now = k == 0;
                break;
            }
        }
        if (take_now) {
            taken = &srv;
            taken_session = free_session;
            break;
        }
    }
    ObexServerBlock* srv = taken != nullptr ? taken : kept != nullptr ? kept : empty;
    ObexServerSession* s = taken != nullptr  ? taken_session
                           : kept != nullptr ? kept_session
                                             : empty_session;
    if (srv == nullptr) {
        return;
    }
    // Session set-up: everything but its port binding starts afresh.
    const BYTE bound = s->port_bound;
    const DWORD pindex = s->port_index;
    const WORD phandle = s->port_handle;
    const WORD index = static_cast<WORD>(s - srv->sessions);
    BTU_TimerStop(&s->timer);
    obex_free_pkt_ctx(&s->req);
    obex_free_pkt_ctx(&s->rsp);
    *s = {};
    TimerList::InitEntry(&s->timer);
    s->port_bound = bound;
    s->port_index = pindex;
    s->port_handle = phandle;
    s->generation = obex_next_generation(&g_servers.session_generation);
    ++srv->open_sessions;
    ++g_servers.open_sessions;
    notice_sessions();
    s->index = index;
    s->handle = obex_make_handle(s->generation, index);
    if (has_target) {
        s->directed = 1;
        s->uses_conn_id = 1;
        if (g_servers.next_conn_id == 0 || g_servers.next_conn_id == 0xFFFFFFFF) {
            g_servers.next_conn_id = 1;
        }
        s->conn_id = g_servers.next_conn_id++;
    }
    s->in_use = 1;
    s->timer_block = {srv->handle, srv, s->handle, s};
    s->timer.type = BTU_TTYPE_OBEX_SERVER;
    s->timer.parameter = reinterpret_cast<uintptr_t>(&s->timer_block);
    WORD mtu = 0;
    obex_port().check_connection(phandle, s->bd_addr, &mtu);
    s->write_timeout = 60;
    s->idle_timeout = 180;
    obex_move_listeners(static_cast<int>(pindex));
    *server_out = srv;
    *session_out = s;
}

ObexServerSession* obex_find_server_session(WORD port_handle, const tOBEX_PKT_CTX& req,
                                            ObexServerBlock** server_out) {
    *server_out = nullptr;
    const tOBEX_HEADERS* h = req.headers;
    const bool has_id = h != nullptr && (h->flags & OBEX_HDR_CONN_ID);
    const bool named = h != nullptr && (h->flags & (OBEX_HDR_NAME | OBEX_HDR_TYPE));
    for (ObexServerBlock& srv : g_servers.servers) {
        if (!srv.in_use || srv.unregistering) {
            continue;
        }
        for (ObexServerSession& s : srv.sessions) {
            if (!s.in_use || !s.port_bound || s.port_handle != port_handle) {
                continue;
            }
            if (has_id && s.uses_conn_id && s.conn_id == h->conn_id) {
                *server_out = &srv;
                return &s;
            }
            if (!has_id && !s.uses_conn_id) {
                *server_out = &srv;
                return &s;
            }
            if (!has_id && s.uses_conn_id && !named &&
                (s.req.opcode == OBEX_REQ_PUT || s.req.opcode == OBEX_REQ_GET)) {
                // A continuation without Connection ID: only when no other session shares the
                // port can it be told whose it is.
                for (ObexServerBlock& o : g_servers.servers) {
                    for (ObexServerSession& os : o.sessions) {
                        if (&os != &s && os.in_use && os.port_bound &&
                            os.port_handle == port_handle) {
                            return nullptr;
                        }
                    }
                }
                *server_out = &srv;
                return &s;
            }
        }
    }
    return nullptr;
}

void obex_reset_server_session(ObexServerBlock* srv, ObexServerSession* s, bool peer_leaving) {
    obex_server_stop_timer(s);
    obex_free_pkt_ctx(&s->req);
    obex_free_pkt_ctx(&s->rsp);
    const bool was_in_use = s->in_use != 0;
    const WORD index = s->index;
    const BYTE bound = s->port_bound;
    const DWORD pindex = s->port_index;
    const WORD phandle = s->port_handle;
    const WORD generation = s->generation;
    *s = {};
    TimerList::InitEntry(&s->timer);
    s->index = index;
    s->generation = generation;
    s->port_bound = bound;
    s->port_index = pindex;
    s->port_handle = phandle;
    if (!was_in_use) {
        return;
    }
    if (g_servers.open_sessions > 0) {
        --g_servers.open_sessions;
    }
    notice_sessions();
    const DWORD open_before = srv->open_sessions;
    if (srv->open_sessions > 0) {
        --srv->open_sessions;
    }
    if (srv->ports_held > open_before && peer_leaving && bound) {
        // The listening ports stay: a peer may be connecting to one of them right now.
        s->port_bound = 0;
        s->port_handle = 0;
        if (srv->ports_held > 0) {
            --srv->ports_held;
        }
        obex_reassign_server_port(static_cast<int>(pindex));
        return;
    }
    if (srv->ports_held > open_before) {
        for (ObexServerSession& other : srv->sessions) {
            if (&other == s || other.in_use || !other.port_bound) {
                continue;
            }
            const int pi = static_cast<int>(other.port_index);
            obex_free_pkt_ctx(&other.req);
            obex_free_pkt_ctx(&other.rsp);
            BTU_TimerStop(&other.timer);
            const WORD oi = other.index;
            other = {};
            other.index = oi;
            TimerList::InitEntry(&other.timer);
            if (srv->ports_held > 0) {
                --srv->ports_held;
            }
            obex_reassign_server_port(pi);
            break;
        }
    }
}

void obex_cleanup_server(ObexServerBlock* srv) {
    OBEX_TRACE(4, "OBEX Core Unregistering Server Handle : 0x%08X", srv->handle);
    const bool unregistering = srv->unregistering != 0;
    // No new listening port for this server while it goes.
    srv->unregistering = 1;
    for (ObexServerSession& s : srv->sessions) {
        if (s.in_use) {
            const tOBEX_HANDLE handle = s.handle;
            obex_reset_server_session(srv, &s);
            if (!unregistering) {
                if (OBEX_GetTraceLevel() >= 3) {
                    obex_trace_title("OBEX Calling Close Indication Callback:");
                    obex_trace_arg_handle("Server Handle", srv->handle);
                    obex_trace_arg_handle("Session Handle", handle);
                    obex_trace_arg_headers(nullptr);
                }
                const auto close = srv->callbacks.close;
                const tOBEX_HANDLE server = srv->handle;
                obex_call_out([=] { close(server, handle, nullptr); });
            }
        }
        if (s.port_bound) {
            // Handed back: a server that shared this listening port gets one of its own.
            const int pi = static_cast<int>(s.port_index);
            s.port_bound = 0;
            obex_reassign_server_port(pi);
        }
        obex_server_stop_timer(&s);
        obex_free_pkt_ctx(&s.req);
        obex_free_pkt_ctx(&s.rsp);
        s = {};
        TimerList::InitEntry(&s.timer);
    }
    OBEX_FreeBuf(srv->target);
    *srv = {};
    for (ObexServerSession& s : srv->sessions) {
        TimerList::InitEntry(&s.timer);
    }
    if (g_servers.registered > 0) {
        --g_servers.registered;
    }
}

void obex_server_timeout(TimerListEntry* entry) {
    ObexLock lock;
    OBEX_TRACE(4, "OBEX Server:  Timeout occurred for TLE @0x%p", static_cast<void*>(entry));
    auto* b = reinterpret_cast<ObexServerTimerBlock*>(entry->parameter);
    if (b == nullptr || b->server_block == nullptr || b->session_block == nullptr ||
        b->server == 0 || b->session == 0 || b->server_block->handle != b->server ||
        b->session_block->handle != b->session || !b->session_block->timer_running) {
        OBEX_TRACE(5, "Ignoring Server Timeout");
        return;
    }
    obex_trace_core_event("OBEX Server Timeout", true, b->server, b->session);
    b->session_block->timer_running = 0;
    obex_server_sm(b->server_block, b->session_block, ET_TIMEOUT);
}
