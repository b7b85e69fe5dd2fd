// The object push engines' record of the one file being sent or received, its functions, and
// what they do to a name a peer gives before it becomes a file name. A file received is written
// under a hidden temporary name and takes its own name only when it is closed whole.
#pragma once

#include <cstdio>
#include <memory>

#include "obexapps/bt_file.h"
#include "obexapps/obex_incoming_file.h"
#include "win32/types.h"

inline constexpr size_t kOppPathChars = 261;

struct OppTransferFile {
    FILE* stream;  // a file being read; a file being written is `incoming`
    BYTE write;
    DWORD size;
    DWORD transferred;
    WCHAR path[kOppPathChars];
    WCHAR name[kOppPathChars];
    ObexIncomingFile incoming;
};

// Results of opp_read_file.
inline constexpr int OPP_READ_DATA = 0;
inline constexpr int OPP_READ_END = 1;
inline constexpr int OPP_READ_ERROR = 2;

void opp_init_file(OppTransferFile* record);
bool opp_is_open(const OppTransferFile* record);
// "rb" opens the record's path for reading; "wb" opens a partial file for it.
bool opp_open_file(OppTransferFile* record, const char* mode, BYTE* category);
// Reads up to length bytes into a new GKI buffer that the caller owns.
int opp_read_file(OppTransferFile* record, WORD length, BYTE** buffer, WORD* count);
bool opp_write_file(OppTransferFile* record, const BYTE* data, DWORD length);
// Closes the file. A file being written is deleted when asked, else given its name (false
// when that failed: the partial file is then gone). Path and name stay.
bool opp_close_file(OppTransferFile* record, bool delete_flag);
// A fresh empty file "bt…" in the private temporary folder; null when none can be made.
std::unique_ptr<WCHAR[]> opp_get_temp_filename();

// Copies the name (the wide file functions take every character).
void OppMapNameToCodePage(WCHAR* destination, const WCHAR* source, size_t capacity);
// Replaces control characters and \ / : * ? < > | " by "x", in place.
void OppSanitizeName(WCHAR* name);
// A pushed name as a file name: its last path component (after "/" or "\"), sanitised, cut to
// capacity - 1; false (and an empty result) for "", "." and "..".
bool OppBaseName(const WCHAR* pushed, WCHAR* out, size_t capacity);
