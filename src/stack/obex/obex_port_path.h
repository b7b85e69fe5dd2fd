// The engine's side of its RFCOMM ports, shared by the client and the server port tables: the
// port functions' table, watching a port's events, the one read path that turns a port's byte
// stream into framed packets, and the transport event trace. BTU task, under the engine lock.
#pragma once

#include <functional>

#include "stack/obex/obex_int.h"
#include "win32/types.h"

enum class ObexPortRole { kClient, kServer };

// Sets the engine's event callback and mask on a port it opened or took over.
void obex_watch_port(WORD handle, void (*callback)(DWORD events, WORD handle));
// Stops watching a port and removes it.
void obex_close_port(WORD handle);
// What every port does on a connect error before its role acts: the port's error is cleared
// and the packet being assembled is dropped.
void obex_port_connect_error(WORD handle, tOBEX_PKT_CTX* rx);

// Reads the port until it has nothing more, assembling packets in the receive context that
// rx_of gives (null once the port has gone, which ends the read). Bytes that cannot start a
// packet are dropped; a client only takes valid response codes, a server takes any first byte
// as an opcode so that a request it does not know is skipped whole. Each complete packet is
// handed to on_packet, which takes it out of the context.
void obex_read_port_packets(WORD handle, ObexPortRole role,
                            const std::function<tOBEX_PKT_CTX*()>& rx_of,
                            const std::function<void()>& on_packet);

// Traces a port event at level 4 under the name of the part the engine acts on first.
void obex_trace_port_event(DWORD events, WORD handle, ObexPortRole role, DWORD owner,
                           DWORD session);

// The two port tables' event handlers (message class 0x3300) and their start-up: empties the
// table, and on a restart first closes the previous run's ports and frees their buffers.
void obex_client_port_event(DWORD events, WORD handle);
void obex_server_port_event(DWORD events, WORD handle);
void obex_reset_client_ports(bool restart);
void obex_reset_server_ports(bool restart);
