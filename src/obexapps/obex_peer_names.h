// Names that a peer gives in its requests, checked before they touch the file system: a name
// must name one entry of the folder it is used in, never a path.
#pragma once

#include <cstddef>

#include "stack/obex/obex_headers.h"
#include "win32/types.h"

enum class ObexNameFault { kNone, kMissing, kTooLong, kNotPlain };

// True for a name a peer may use for one entry of a folder: not empty, not "." or "..", and
// without "/", "\", ":", NUL or control characters. units counts the NUL that ends it.
bool ObexIsPlainName(const WCHAR* name, DWORD units);
// The Name header of a request checked as one entry of the current folder: present and not
// empty, at most maxUnits units with its NUL, and plain.
ObexNameFault ObexCheckName(const tOBEX_HEADERS* headers, size_t maxUnits);
