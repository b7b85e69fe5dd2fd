// The engine's start-up: its tables emptied (and a previous run's let go) when the BTU task
// starts, and its message classes and timer types routed to it.
#include <atomic>

#include "stack/btu/btu.h"
#include "stack/gki/gki.h"
#include "stack/obex/obex_port_path.h"
#include "stack/obex/obex_util.h"

namespace {

std::atomic<bool> g_initialised{false};  // read by callers on their own threads

}  // namespace

bool obex_initialised() {
    return g_initialised;
}

void OBEX_ForgetStartForTests() {
    ObexLock lock;
    g_initialised = false;
}

WORD obex_next_generation(WORD* counter) {
    if (*counter == 0) {
        *counter = 1;
    }
    return (*counter)++;
}

void OBEX_Init() {
    ObexLock lock;
    const bool restart = g_initialised;
    // A restart: ports of the previous run are closed and every buffer goes back.
    obex_reset_client_ports(restart);
    obex_reset_server_ports(restart);
    if (restart) {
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
