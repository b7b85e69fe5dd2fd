// Wide texts in the header records a server answers with.
#pragma once

#include "stack/obex/obex_headers.h"
#include "win32/types.h"

// A copy of a wide text (with its NUL) in a GKI buffer; null when none can be had.
WCHAR* ObexWideBuf(const WCHAR* text);
// Puts text into the record's Description (replacing an earlier one). Returns the record, a new
// one when null was given; null when no record or buffer can be had.
tOBEX_HEADERS* ObexSetDescription(tOBEX_HEADERS* headers, const WCHAR* text);
// A new record that carries text as its Description; null for a null text.
inline tOBEX_HEADERS* ObexDescription(const WCHAR* text) {
    return text != nullptr ? ObexSetDescription(nullptr, text) : nullptr;
}
