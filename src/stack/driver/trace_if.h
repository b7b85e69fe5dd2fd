// The protocol trace reader: a thread that reads the driver's protocol trace records and hands
// each one to the callback the server host gave in the stack configuration.
#pragma once

#include "stack/driver/bt_stack.h"

// Starts the reader for a callback, or with null stops forwarding and disables the driver's
// protocol trace.
void app_trace_if_set_callback(ProtocolTraceCallback callback);

void app_trace_if_set_protocol_flag(DWORD flags);

// Waits for a reader whose reads the stack stop ended, and releases its thread.
void app_trace_if_wait_exit();
bool app_trace_if_reader_running();

// Makes a record's two lengths fit the field and the bytes the driver returned.
void TraceIf_ClampRecord(ProtocolTraceRecord* record, DWORD returned);
