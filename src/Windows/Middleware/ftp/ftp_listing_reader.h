// The FTP client's reader of a received folder-listing object: recognises its prolog and body
// encoding from the first bytes and turns it into one wide text, prolog then body.
#pragma once

#include <cstddef>
#include <string>

#include "win32/types.h"

// False (and text empty) when the object starts with a byte-order mark but no known
// declaration follows. An object without a mark and without a known declaration is UTF-8.
bool FtpDecodeFolderListing(const BYTE* data, size_t length, std::u16string* text);
