#include <cstdio>
#include <cstring>

#include "stack/btu/btu.h"
#include "stack/gki/gki.h"
#include "stack/obex/obex_diag.h"
#include "stack/obex/obex_port_path.h"
#include "stack/obex/obex_trace.h"
#include "stack/obex/obex_util.h"
#include "stack/rfcomm/port.h"

namespace {

// Port readers' threads: the event goes to the BTU task, which handles it under the engine
// lock. The callbacks take no lock of the engine, so a port's reader can always be joined.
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

}  // namespace

void obex_trace_port_event(DWORD events, WORD handle, ObexPortRole role, DWORD owner,
                           DWORD session) {
    if (OBEX_GetTraceLevel() >= 4) {
        char text[96];
        std::snprintf(text, sizeof(text), "OBEX received '%s' event from transport with handle %d",
                      port_event_name(events), handle);
        obex_trace_core_event(text, role == ObexPortRole::kServer, owner, session);
    }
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
            obex_client_port_event(events, static_cast<WORD>(handle));
            break;
        case BTU_MSG_OBEX_SERVER_PORT:
            obex_server_port_event(events, static_cast<WORD>(handle));
            break;
        default:
            OBEX_TRACE(1, "OBEX:  Unknown lower layer msg %#lx",
                       static_cast<unsigned long>(msg->event));
            break;
    }
    GKI_free_buffer(msg);
}
