// The folder-listing object the FTP server sends for a GET of type "x-obex/folder-listing",
// written one response buffer at a time. A listing starts at index 0 and resumes at the index
// the previous block returned; no entry is split across blocks.
//
// Formats: 0 the plain declaration and a UTF-8 body; 1 FE FF, the plain declaration in single
// bytes and a UCS-2 big-endian body; 2 FE FF and everything in UCS-2 big-endian; 3 the
// declaration naming ISO-10646-UCS-2 in single bytes and a UCS-2 big-endian body. Another value
// keeps the format of the previous listing. Names are escaped as XML attribute values.
#pragma once

#include "win32/types.h"

inline constexpr char kFolderListingType[] = "x-obex/folder-listing";

// Returns the index to resume at, 0 when the listing is complete. *length 0 with result 0:
// the folder does not exist (or the buffer cannot hold even the prolog).
DWORD ftp_build_folder_listing(const WCHAR* folder, bool at_root, DWORD start_index, BYTE* buffer,
                               DWORD buffer_size, DWORD* length, DWORD format);
