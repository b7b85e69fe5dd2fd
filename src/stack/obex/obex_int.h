// The OBEX engine's control blocks, shared by the transport, the client and server cores and
// their state machines. All of it is guarded by the engine lock: the API functions take it on
// their callers' threads, the BTU-task handlers for the whole of each message, timer or port
// event they handle. Callbacks never run under it: they are queued and run once it is let go
// (obex_lock.h). The port callbacks on RFCOMM reader threads never take it.
#pragma once

#include "win32/types.h"
#include "stack/btu/btu.h"
#include "stack/gki/gki.h"
#include "stack/obex/obex_capi.h"
#include "stack/obex/obex_lock.h"
#include "stack/obex/obex_pkt.h"
#include "stack/obex/obex_sapi.h"
#include "stack/obex/obex_util.h"


const ObexPortOps& obex_port();

// Event types of both state machines.
enum ObexEventType : BYTE {
    ET_UNKNOWN = 0,
    ET_APP_REQ = 1,
    ET_TRAN_REQ = 2,
    ET_APP_CONF = 3,
    ET_TRAN_RESP = 4,
    ET_TRAN_NOTICE = 5,
    ET_TRAN_COMP = 6,
    ET_TIMEOUT = 7,
    OBEX_LS_ET_DATA_ENABLE = 8,
};

// Handles: generation << 16 | index.
inline WORD obex_handle_index(tOBEX_HANDLE h) {
    return static_cast<WORD>(h & 0xFFFF);
}
inline tOBEX_HANDLE obex_make_handle(WORD generation, WORD index) {
    return (static_cast<DWORD>(generation) << 16) | index;
}
// Reads a 16-bit generation counter that skips 0 and advances it.
WORD obex_next_generation(WORD* counter);

// ---------------------------------------------------------------------------------------------
// Client side

enum ObexClientOp : BYTE {
    OBEX_COP_CONNECT = 0x00,
    OBEX_COP_DISCONNECT = 0x01,
    OBEX_COP_PUT = 0x02,
    OBEX_COP_GET = 0x03,
    OBEX_COP_SETPATH = 0x05,
    OBEX_COP_ABORT = 0x7F,
    OBEX_COP_UNREGISTER = 0xFF,
};

// Mailbox message of a client request (24 bytes on the 32-bit layout; the record pointer is
// native here).
struct ObexClientMsg {
    StackMsgHeader hdr;  // 0: event 0x1700
    DWORD client;        // 8
    DWORD session;       // 12
    BYTE op;             // 16: ObexClientOp
    BYTE final;          // 17
    BYTE backup;         // 18
    BYTE create;         // 19
    tOBEX_HEADERS* headers;
};

enum ObexClientState : BYTE {
    OBEX_CS_NOT_CONNECTED = 0x00,
    OBEX_CS_AUTHORIZING = 0x01,
    OBEX_CS_SESSION_CONNECTED = 0x02,
    OBEX_CS_PUT_TRANSACTION = 0x03,
    OBEX_CS_GET_TRANSACTION = 0x04,
    OBEX_CS_PUT_REQ_SENT = 0x05,
    OBEX_CS_GET_REQ_SENT = 0x06,
    OBEX_CS_SETPATH_REQ_SENT = 0x07,
    OBEX_CS_CONNECT_REQ_SENT = 0x08,
    OBEX_CS_CLOSE_REQ_SENT = 0x09,
    OBEX_CS_ABORT_REQ_SENT = 0x0A,
    OBEX_CS_WAIT_TRAN_CLOSE = 0x0B,
    OBEX_CS_PARTIAL_SENT = 0x0C,
};

enum ObexClientEvent : BYTE {
    OBEX_CE_UNDEFINED = 0,
    OBEX_CE_PUT_REQ = 1,
    OBEX_CE_GET_REQ = 2,
    OBEX_CE_SETPATH_REQ = 3,
    OBEX_CE_SESSION_OPEN_REQ = 4,
    OBEX_CE_SESSION_CLOSE_REQ = 5,
    OBEX_CE_ABORT_REQ = 6,
    OBEX_CE_SUCCESS_RESPONSE = 7,
    OBEX_CE_CONTINUE_RESPONSE = 8,
    OBEX_CE_FAIL_RESPONSE = 9,
    OBEX_CE_TRANSPORT_CLOSED = 10,
    OBEX_CE_TRANSMIT_COMPLETE = 11,
    OBEX_CE_TIMEOUT = 12,
    OBEX_CE_TX_LEFTOVER = 13,
};

struct ObexClientBlock;

struct ObexClientTimerBlock {
    tOBEX_HANDLE client;
    WORD client_slot;
    tOBEX_HANDLE session;
    WORD session_slot;
};

struct ObexClientSession {
    WORD generation;
    tOBEX_HANDLE handle;
    BYTE scn;
    BYTE bd_addr[6];
    BYTE port_bound;
    WORD port_handle;
    WORD port_index;
    BYTE in_use;
    BYTE uses_conn_id;
    BYTE state;
    BYTE close_after_send;
    WORD tx_mtu;
    WORD local_mtu;
    DWORD conn_id;
    tOBEX_PKT_CTX req;
    tOBEX_PKT_CTX rsp;
    BYTE next_state;
    GkiQueue queued;  // ObexClientMsg waiting while a packet is only partly written, in order
    BYTE timer_running;
    TimerListEntry timer;
    BYTE request_allowed;
    ObexClientTimerBlock timer_block;
    WORD write_timeout;
};

struct ObexClientBlock {
    BYTE in_use;
    BYTE unregistering;
    BYTE well_behaved;
    BYTE cleaning_up;  // obex_client_cleanup runs: no second one starts
    WORD generation;
    tOBEX_HANDLE handle;
    DWORD sessions_in_use;
    WORD session_generation;
    ObexClientSession sessions[OBEX_MAX_CLIENT_SESSIONS];
    tOBEX_CLIENT_CBACKS callbacks;
};

struct ObexClientTable {
    DWORD magic;
    WORD generation;
    ObexClientBlock clients[OBEX_MAX_CLIENTS];
    DWORD registered;
    DWORD open_sessions;
    tOBEX_SESSION_NOTICE notice;
};
ObexClientTable& obex_client_table();
// The registered client with this handle, if any.
ObexClientBlock* obex_find_client(tOBEX_HANDLE handle);
bool obex_client_unregistering(tOBEX_HANDLE handle);

inline constexpr int OBEX_NUM_CLIENT_PORTS = 25;

struct ObexClientPort {
    BYTE in_use;
    BYTE bd_addr[6];
    BYTE scn;
    WORD handle;
    WORD sessions;
    BYTE conn_id_port;
    BYTE connect_outstanding;
    tOBEX_PKT_CTX rx;
    ObexClientBlock* active_client;
    ObexClientSession* active_session;
};

// Client side of the transport.
ObexClientPort* obex_client_port(int index);
tOBEX_ERRORS obex_bind_client_port(ObexClientBlock* client, ObexClientSession* session);
void obex_release_client_port(ObexClientBlock* client, ObexClientSession* session);

// Client state machine.
void obex_client_sm(ObexClientBlock* client, ObexClientSession* session, BYTE event_type);
void obex_client_force_close(ObexClientBlock* client, ObexClientSession* session, tOBEX_ERRORS err,
                             DWORD rsp_code, BYTE event);
void obex_client_cleanup(ObexClientBlock* client);
void obex_client_start_timer(ObexClientSession* session, WORD seconds);
// The write step traces its stop with its own text.
void obex_client_stop_timer(ObexClientSession* session, bool write_step = false);
// Frees a session slot with everything it holds: contexts, queued requests, counts, notice.
void obex_client_free_session(ObexClientBlock* client, ObexClientSession* session);
// Takes a request message in the BTU task (the core and the queue drain use it).
void obex_client_take_msg(ObexClientMsg* msg, bool from_queue);
// Runs requests queued in the session while it can take them.
void obex_client_drain_queue(ObexClientBlock* client, ObexClientSession* session);
tOBEX_LINK obex_client_link(const ObexClientSession* session);

// ---------------------------------------------------------------------------------------------
// Server side

enum ObexServerOp : BYTE {
    OBEX_SOP_REGISTER = 0,
    OBEX_SOP_PUT_CNF = 7,
    OBEX_SOP_GET_CNF = 8,
    OBEX_SOP_SETPATH_CNF = 9,
    OBEX_SOP_CREATE_CNF = 10,
    OBEX_SOP_DELETE_CNF = 11,
    OBEX_SOP_OPEN_CNF = 12,
    OBEX_SOP_CLOSE_CNF = 13,
    OBEX_SOP_ABORT_CNF = 14,
};

struct ObexServerMsg {
    StackMsgHeader hdr;  // 0: event 0x1800
    DWORD server;        // 8
    DWORD session;       // 12
    BYTE op;             // 16: ObexServerOp
    DWORD err;
    DWORD rsp_code;
    BYTE final;
    tOBEX_HEADERS* headers;
};

enum ObexServerState : BYTE {
    OBEX_SS_NOT_CONNECTED = 0x00,
    OBEX_SS_SESSION_CONNECTED = 0x01,
    OBEX_SS_PUT_TRANSACTION = 0x02,
    OBEX_SS_GET_TRANSACTION = 0x03,
    OBEX_SS_PUT_INDICATED = 0x04,
    OBEX_SS_GET_INDICATED = 0x05,
    OBEX_SS_SETPATH_INDICATED = 0x06,
    OBEX_SS_CREATE_INDICATED = 0x07,
    OBEX_SS_DELETE_INDICATED = 0x08,
    OBEX_SS_OPEN_INDICATED = 0x09,
    OBEX_SS_CLOSE_INDICATED = 0x0a,
    OBEX_SS_ABORT_INDICATED = 0x0b,
    OBEX_SS_PARTIAL_SENT = 0x0c,
};

enum ObexServerEvent : BYTE {
    OBEX_SE_UNDEFINED = 0x00,
    OBEX_SE_PUT_REQ = 0x01,
    OBEX_SE_GET_REQ = 0x02,
    OBEX_SE_SETPATH_REQ = 0x03,
    OBEX_SE_SESSION_OPEN_REQ = 0x04,
    OBEX_SE_SESSION_CLOSE_REQ = 0x05,
    OBEX_SE_ABORT_REQ = 0x06,
    OBEX_SE_PUT_CONFIRM = 0x07,
    OBEX_SE_GET_CONFIRM = 0x08,
    OBEX_SE_SETPATH_CONFIRM = 0x09,
    OBEX_SE_CREATE_CONFIRM = 0x0a,
    OBEX_SE_DELETE_CONFIRM = 0x0b,
    OBEX_SE_OPEN_CONFIRM = 0x0c,
    OBEX_SE_CLOSE_CONFIRM = 0x0d,
    OBEX_SE_ABORT_CONFIRM = 0x0e,
    OBEX_SE_TRANSPORT_CLOSED = 0x0f,
    OBEX_SE_TX_LEFTOVER = 0x10,
};

struct ObexServerBlock;
struct ObexServerSession;

struct ObexServerTimerBlock {
    tOBEX_HANDLE server;
    ObexServerBlock* server_block;
    tOBEX_HANDLE session;
    ObexServerSession* session_block;
};

struct ObexServerSession {
    WORD index;
    WORD generation;
    tOBEX_HANDLE handle;
    BYTE in_use;
    BYTE uses_conn_id;
    BYTE state;
    WORD tx_mtu;
    WORD local_mtu;
    DWORD conn_id;
    tOBEX_PKT_CTX rsp;
    tOBEX_PKT_CTX req;
    BYTE next_state;
    BYTE timer_running;
    TimerListEntry timer;
    BYTE bd_addr[6];
    BYTE directed;
    BYTE indication_pending;
    BYTE pending_confirm;
    BYTE port_bound;
    DWORD port_index;
    WORD port_handle;
    ObexServerTimerBlock timer_block;
    WORD write_timeout;
    WORD idle_timeout;
    BYTE abort_deferred;     // an ABORT arrived while a response was only partly written
    BYTE close_deferred;     // the server's CLOSE confirm came while a response was partly written
    BYTE reset_after_write;  // the response being written ends the session
};

struct ObexServerBlock {
    BYTE in_use;
    BYTE registration_pending;
    BYTE unregistering;
    BYTE well_behaved;
    WORD generation;
    WORD index;
    tOBEX_HANDLE handle;
    WORD ports_held;
    WORD port_base;
    DWORD open_sessions;
    BYTE scn;
    BYTE has_target;
    DWORD target_len;
    BYTE* target;
    ObexServerSession sessions[OBEX_MAX_SERVER_SESSIONS];
    tOBEX_SERVER_CBACKS callbacks;
};

struct ObexServerTable {
    DWORD magic;
    WORD generation;
    WORD session_generation;
    DWORD next_conn_id;
    DWORD registered;
    DWORD open_sessions;
    tOBEX_SESSION_NOTICE notice;
    ObexServerBlock servers[OBEX_MAX_SERVERS];
};
ObexServerTable& obex_server_table();
// The registered server with this handle, if any.
ObexServerBlock* obex_find_server(tOBEX_HANDLE handle);
bool obex_server_unregistering(tOBEX_HANDLE handle);

inline constexpr int OBEX_NUM_SERVER_PORTS = OBEX_MAX_SERVERS * OBEX_MAX_SERVER_SESSIONS;  // 63

struct ObexServerPort {
    BYTE in_use;
    BYTE scn;
    WORD handle;
    WORD server_index;
    WORD session_index;
    tOBEX_PKT_CTX rx;
    BYTE connected;  // a session took a CONNECT on it: no longer a listening port to share
};

ObexServerPort* obex_server_port(int index);
void obex_assign_server_port(ObexServerBlock* server);
void obex_close_server_port(int index);
void obex_reassign_server_port(int index);
tOBEX_ERRORS obex_reopen_server_port(int index);
void obex_reset_server_port(int index);
// A session took the port of entry `taken`: the other servers that listened on the same port
// move with the taker to the channel's next listening port.
void obex_move_listeners(int taken);

// Server core and state machine.
void obex_select_server_session(int port_index, const tOBEX_HEADERS* connect_headers,
                                ObexServerBlock** server, ObexServerSession** session);
ObexServerSession* obex_find_server_session(WORD port_handle, const tOBEX_PKT_CTX& request,
                                            ObexServerBlock** server);
// Frees a session's state; it keeps its port. When the server then holds more ports than it
// has sessions, one is handed back: the session's own when its peer is leaving it (that port
// no new peer can be joining), else a listening one.
void obex_reset_server_session(ObexServerBlock* server, ObexServerSession* session,
                               bool peer_leaving = false);
void obex_cleanup_server(ObexServerBlock* server);
void obex_server_sm(ObexServerBlock* server, ObexServerSession* session, BYTE event_type);
void obex_server_start_timer(ObexServerSession* session, WORD seconds);
void obex_server_stop_timer(ObexServerSession* session);
tOBEX_LINK obex_server_link(const ObexServerSession* session);
