// What the object exchange engines need of the layers above them (the connection manager's
// remote-device records, the services' notices), plugged in by those layers as plain function
// pointers. Unset hooks mean "nothing known": no record, no notice.
#pragma once

#include "win32/types.h"

inline constexpr size_t kPeerNameSize = 248;

// An OBEX server application's answer to a request.
enum AuthorizationResult : DWORD {
    AUTHORIZED = 0,
    DENIED = 1,
    PENDING = 2,
};
const char* AuthorizationResultName(DWORD result);

// The device name and class of device of a known peer; false when the peer has no record.
using ObexPeerLookup = bool (*)(const BYTE* address, char* name, BYTE* deviceClass);
void ObexApps_SetPeerLookup(ObexPeerLookup lookup);
// Fills name ("" when unknown) and class (0 when unknown); true when a record was found.
bool ObexApps_LookupPeer(const BYTE* address, char* name, BYTE* deviceClass);
