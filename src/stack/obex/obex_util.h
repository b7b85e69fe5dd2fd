// OBEX transport over RFCOMM, as the rest of the stack sees it: the port functions the engine
// calls, its start-up, and the port callbacks that forward port events to the BTU task.
// Everything but the two port callbacks runs in the BTU task. Inside the engine the transport is
// split by concern: obex_port_ops.cpp (the port functions), obex_port_events.cpp (events to
// the BTU task and their dispatch), obex_framing.cpp (the one read path: bytes to framed
// packets), obex_client_port.cpp and obex_server_port.cpp (the two port tables), obex_init.cpp.
#pragma once

#include "drivers/interface/port_codes.h"
#include "stack/obex/obex_errors.h"
#include "win32/types.h"

struct StackMsgHeader;

// The RFCOMM port functions the engine calls. The defaults are the port layer's own; tests put
// in a fake that can split reads and cap writes.
struct ObexPortOps {
    int (*create_connection)(WORD uuid16, BYTE scn, BYTE is_server, WORD mtu, const BYTE* peer,
                             WORD* handle, void (*mgmt)(DWORD code, WORD handle));
    int (*remove_connection)(WORD handle);
    int (*set_event_callback)(WORD handle, void (*callback)(DWORD events, WORD handle));
    int (*set_event_mask)(WORD handle, DWORD mask);
    int (*read_data)(WORD handle, BYTE* buffer, WORD max_length, WORD* count);
    int (*write_data)(WORD handle, const BYTE* data, WORD length, WORD* written);
    int (*clear_error)(WORD handle, WORD* errors, BYTE* status8);
    int (*check_connection)(WORD handle, BYTE* peer, WORD* mtu);
};

// Null restores the defaults. Set before the engine has ports open.
void OBEX_SetPortOps(const ObexPortOps* ops);

inline constexpr DWORD OBEX_MAGIC = 0x4F424558;
inline constexpr WORD OBEX_RFCOMM_UUID = 0x0008;
// The port events the engine acts on.
inline constexpr DWORD OBEX_PORT_EVENT_MASK =
    PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_CONNECT_ERR | PORT_EV_FC | PORT_EV_FCS;
static_assert(OBEX_PORT_EVENT_MASK == 0x38005);

// Run by the BTU task when it starts: empties every table and lets the API in. Running it
// again (a stack restart) first closes the ports and frees the buffers of the previous run.
void OBEX_Init();
// Routes the BTU task's OBEX message classes (0x1700, 0x1800, 0x3300) and timer types (28, 29)
// to the engine and has the task's start run OBEX_Init. A program that runs the engine calls it
// before it starts the stack.
void OBEX_RegisterLayerHooks();
// True once OBEX_Init has run.
bool obex_initialised();
// Tests: the engine as in a new process, never started (a stopped stack's engine otherwise
// stays marked started until the next start runs OBEX_Init).
void OBEX_ForgetStartForTests();

// Port event callbacks (RFCOMM reader threads): post the event to the BTU task.
void obex_client_port_cback(DWORD events, WORD handle);
void obex_server_port_cback(DWORD events, WORD handle);
// BTU task: message class 0x3300.
void obex_lower_layer_msg(StackMsgHeader* msg);
