// RFCOMM ports: user mode's side of the driver's RFCOMM. A port is opened as a client or a
// server on a server channel, kept in a 20-entry table with its callbacks, and served by one
// reader thread that blocks in the driver's port-result request and hands every port event to
// the port's callbacks, on that thread, with no lock of this layer held. A port opened on the
// BTU task without a management callback (the OBEX engine's) is served by the task too: while
// the task is awake after a message it polls the port's result read beside its events and runs
// the port's event callback itself, and the reader, asleep meanwhile, takes the results that
// come while the task sleeps. Every other operation is one synchronous request on the stack's
// shared driver handle.
//
// Results: 0 success, 1 the request failed, 5 no memory, 9 handle outside 1 to 20, unless a
// function says otherwise.
#pragma once

#include "drivers/interface/port_codes.h"
#include "drivers/interface/bt_types.h"
#include "drivers/interface/btm_codes.h"
#include "drivers/interface/driver_records.h"
#include "win32/types.h"

#include <cstdint>

inline constexpr int PORT_SUCCESS = 0;
inline constexpr int PORT_FAILED = 1;
inline constexpr int PORT_NO_MEM = 5;
inline constexpr int PORT_BAD_HANDLE = 9;

// Connection results (management) and event bits (ordinary events), each with the port handle.
using PortMgmtCallback = void (*)(DWORD code, WORD handle);
using PortEventCallback = void (*)(DWORD events, WORD handle);

struct StackMsgHeader;

// Opens a client (isServer 0) or server port on server channel `scn` for `peer` (all FF: any
// peer, servers only). mtu 0 lets the driver choose. On 0 `handle` holds the port handle and
// the port's reader runs; 1 when the driver refused the open; otherwise the system error code
// of a request that could not be sent.
int RFCOMM_CreateConnection(WORD uuid16, BYTE scn, BYTE isServer, WORD mtu, const BYTE* peer,
                            WORD* handle, PortMgmtCallback mgmtCallback);
// Closes the port in the driver and frees its entry. Waits for a callback of the port that is
// running on its reader (the BTU task for a port it serves), unless called from that reader
// itself. A port that no driver holds
// any more (the stack's handle is closed, or the driver went away) is freed all the same.
int RFCOMM_RemoveConnection(WORD handle);
// Whether the BTU task holds the socket of port `handle`, one it polls (from its awake poll
// after a message until it sleeps), for a test that must act while it does.
bool RFCOMM_TaskHoldsPort(WORD handle);

int PORT_SetEventCallback(WORD handle, PortEventCallback callback);
int PORT_SetEventMask(WORD handle, DWORD mask);
int PORT_CheckConnection(WORD handle, BYTE* peer, WORD* mtu);
int PORT_Control(WORD handle, BYTE signal);
int PORT_ClearError(WORD handle, WORD* errors, BYTE* status8);
int PORT_Purge(WORD handle, BYTE flags);
// Reads at most `maxLength` queued bytes; `count` is 0 after a failure.
int PORT_ReadData(WORD handle, BYTE* buffer, WORD maxLength, WORD* count);
// The driver may take fewer bytes than offered; `written` says how many it took.
int PORT_WriteData(WORD handle, const BYTE* data, WORD length, WORD* written);
int PORT_AssignCom(WORD handle, BYTE comPort);

// The channel the driver gives out for a 128-bit service UUID (name may be null; cut to 99
// characters); 0 when refused.
BYTE RFCOMM_AllocateSCN(const GUID* serviceUuid, const char* serviceName);
void RFCOMM_FreeSCN(BYTE scn);

// Fills `stats` from the driver's counters; leaves it as it was when the request fails.
int PORT_GetConnectionStats(WORD handle, BtConnectionStats* stats);
void PORT_SetTraceLevel(BYTE level);

int PORT_SetState(WORD handle, const BYTE* state9);
int PORT_GetState(WORD handle, BYTE* state9);
int PORT_FlowControl(WORD handle, BYTE enable);
int PORT_GetModemStatus(WORD handle, BYTE* status);
int PORT_SendError(WORD handle, BYTE error);
int PORT_GetQueueStatus(WORD handle, BYTE* status8);
// Reads into a new buffer of the port-read pool (data right after the header, offset 0, the
// count as its length); *buffer stays null when the pool is empty (result 0).
int PORT_Read(WORD handle, StackMsgHeader** buffer);
// Writes a buffer's payload, building the request in place in front of it; the buffer is freed
// when the driver took the request.
int PORT_Write(WORD handle, StackMsgHeader* buffer);
int PORT_Test(WORD handle, DWORD value, DWORD length);
// Marks every entry free.
void PortTableReset();
// The driver that held the open ports went away: their entries are freed, no callback of them
// comes any more, and their readers are let go to end on their own (their requests fail with
// the driver) rather than joined by the handle's next port.
void PortTableDriverLost();
