// What a port's driver read took beyond what its caller asked for, kept for the port's next
// read. A reader that takes a packet piece by piece (its first byte, its length, the rest) then
// costs one driver request, not one per piece; the stream it reads is the same.
//
// A driver read that returns less than it asked for has emptied the driver's queue, and so has
// a data event that brought bytes. The next
// read that finds nothing kept then answers 0 without a request, unless a data event came for
// the port since that read was sent: data that arrives later always brings such an event to a
// port that asked for it, and a port that did not is asked again from the read after.
#pragma once

#include "win32/types.h"

#include <functional>

namespace port_read_ahead {

// One driver read of up to `capacity` bytes into `out`; false when the request failed.
using DriverRead = std::function<bool(BYTE* out, DWORD capacity, DWORD* returned)>;

// Reads up to `maxLength` bytes of port `handle` (1 to 20) into `out`: what is kept, else what
// one driver read brings. False only when the driver read failed; *count is then 0.
bool Read(WORD handle, BYTE* out, DWORD maxLength, DWORD* count, const DriverRead& driverRead);

// Room a port's reader offers behind the result record: a data event then brings what the
// driver held for the port, which is kept here, and no read has to fetch it.
inline constexpr DWORD kEventDataRoom = 32768;

// A data event reached the port's reader (before its callback runs), with the `size` bytes
// it brought (none when the driver sent none).
void NoteDataEvent(WORD handle, const BYTE* data = nullptr, DWORD size = 0);

// Drops what is kept: the handle closed or opened again, its receive queue was purged, or a
// new connection came up on it.
void Discard(WORD handle);
void DiscardAll();

// Bytes kept for the port: part of what its receive queue holds for the caller.
DWORD Held(WORD handle);

}  // namespace port_read_ahead
