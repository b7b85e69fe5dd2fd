#include "stack/obex/obex_port_path.h"
#include "stack/obex/obex_util.h"
#include "stack/rfcomm/port.h"

namespace {

// The RFCOMM port layer's own functions.
const ObexPortOps kDefaultPortOps = {
    RFCOMM_CreateConnection, RFCOMM_RemoveConnection, PORT_SetEventCallback, PORT_SetEventMask,
    PORT_ReadData,           PORT_WriteData,          PORT_ClearError,       PORT_CheckConnection};

const ObexPortOps* g_port_ops = &kDefaultPortOps;

}  // namespace

const ObexPortOps& obex_port() {
    return *g_port_ops;
}

void OBEX_SetPortOps(const ObexPortOps* ops) {
    ObexLock lock;
    g_port_ops = ops != nullptr ? ops : &kDefaultPortOps;
}

void obex_watch_port(WORD handle, void (*callback)(DWORD events, WORD handle)) {
    obex_port().set_event_callback(handle, callback);
    obex_port().set_event_mask(handle, OBEX_PORT_EVENT_MASK);
}

void obex_close_port(WORD handle) {
    obex_port().set_event_mask(handle, 0);
    obex_port().set_event_callback(handle, nullptr);
    obex_port().remove_connection(handle);
}

void obex_port_connect_error(WORD handle, tOBEX_PKT_CTX* rx) {
    WORD errors = 0;
    BYTE status[8] = {};
    obex_port().clear_error(handle, &errors, status);
    obex_free_pkt_ctx(rx);
}
