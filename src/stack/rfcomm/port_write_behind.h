// Port writes whose answers are not waited for. The driver answers a write with what the port
// took and the room its peer's receive queue has left; only the port's writes fill that queue,
// so until the port writes again the queue can take at least that much. A write that fits in
// that known room is sent without waiting: the driver will take all of it, and the caller is
// told so. Its answer, which the driver sends at once, is taken (already there, so nobody
// sleeps for it) before the port's next write, before its close and before its reader handles
// the port's next result. A write that may not fit, or one with no room known, waits for its
// answer as before and tells its caller what the port took.
//
// One write of a port is out at a time, and it reaches the driver before anything its port
// sends after it: the shared driver handle's requests are handled in the order sent.
#pragma once

#include "win32/types.h"

#include <span>

namespace port_write_behind {

// Sends the write request `request` (a PortWriteHeader and `length` bytes) of port `handle`
// (1 to 20) and sets *written to what the port took, or will take for certain. False when the
// request could not be sent; *written is then 0.
bool Write(WORD handle, std::span<const BYTE> request, WORD length, WORD* written);

// Takes the answer of the port's write still out, if there is one: what comes after it (a
// close, the reader's handling of a result) then follows a write the driver has handled.
void Settle(WORD handle);

// Settles and forgets the room: the port closed or opened again, or its queue was written by
// other means.
void Discard(WORD handle);
void DiscardAll();

}  // namespace port_write_behind
