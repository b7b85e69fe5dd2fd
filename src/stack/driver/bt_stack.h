// Life of the user-mode stack: BtStack_Init sets a 1-second thread timer on the calling thread;
// its first tick starts the stack (driver, protocol trace reader, BTM registration, SDP,
// transport target), its second starts the connection manager, and every tick drives GKI.
// BtStack_Stop undoes it. The window-procedure wrappers pass power and COM-port changes on.
#pragma once

#include "stack/driver/stack_records.h"
#include "win32/types.h"

using ProtocolTraceCallback = void (*)(const ProtocolTraceRecord* record);

// The token that StackTransportConfig::traceCallback carries for a callback (0 for none).
DWORD BtStack_TraceCallbackToken(ProtocolTraceCallback callback);

// What the stack calls in the layers above it and beside it. Unset entries are skipped.
struct StackLayerHooks {
    void (*sdpInit)() = nullptr;                 // SDP step of the stack start (SDP_Init if unset)
    void (*connMgrInit)() = nullptr;             // second tick
    void (*connMgrSuspend)(int flag) = nullptr;  // 0 before a stop, 1 on a system suspend
    void (*connMgrResume)() = nullptr;
    BOOL (*connMgrQuerySuspend)() = nullptr;  // non-zero allows a suspend
};
void BtStack_SetLayerHooks(const StackLayerHooks& hooks);

void BtStack_Init(const StackTransportConfig* config);
void BtStack_Stop();

// The thread timer's procedure; runs on the thread that called BtStack_Init.
void BtStack_TimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);

void BtStack_PrepareShutdown();
BOOL BtStack_QuerySuspend();
void BtStack_Suspend();
void BtStack_Resume();
void BtStack_OnComPortArrival(int port);
void BtStack_OnComPortRemoval(int port);
