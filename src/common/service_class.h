// Service classes as the manager's operations take them: 16 bytes in GUID layout, of which the
// operations mostly look at the 16-bit value on the Bluetooth base UUID; and the any-peer
// address FF:FF:FF:FF:FF:FF of the state queries.
#pragma once

#include "win32/types.h"

inline constexpr BYTE kAnyPeer[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The 16-bit value of a UUID on the Bluetooth base UUID; 0 for one off the base.
WORD ShortServiceClass(const BYTE* uuid);
// The UUID of a 16-bit value on the Bluetooth base UUID, in GUID layout.
void SetShortServiceClass(BYTE* uuid, WORD value);
// Whether `asked` is the any-peer address or `have`.
bool PeerMatches(const BYTE* have, const BYTE* asked);
