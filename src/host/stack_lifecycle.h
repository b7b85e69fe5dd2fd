// Starting and stopping the user-mode stack from the server host. Starts and stops are
// serialised: the shutdown monitor, the window's stop paths and IBTMApi::StopStack never run
// into each other half-way.
#pragma once

#include "stack/driver/stack_records.h"

namespace BtCom {

// Fills the transport record from the machine-wide LocalDevice key: type (2 when missing);
// for the serial and BCSP types the port (255), baud rate (115200), stop bits (0), parity
// (2 for BCSP, 0 for serial), byte size (8), flow control (1 for serial, 0 for BCSP) and start
// delay (15); the trace-record callback always.
void FillTransportConfig(StackTransportConfig* config);
// Traces "BtCom::Initialize", fills the record, starts the debug trace and BtStack_Init: the
// stack's one-second timer runs on the calling thread, which must pump messages. A stack that
// runs already (started and not stopped since) is left as it is.
void Initialize();
// The stop without the full sequence's pause: the connection manager's shutdown (when the
// stack runs) and the stack's stop routine.
void Stop();
// The full stop: the connection manager's shutdown and BTM deregistration, 500 ms, the stop.
void StopSequence();

}  // namespace BtCom
