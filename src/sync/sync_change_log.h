// IrMC change-log lines ("%c:%d:%s:%s" and carriage return, line feed: change kind, change
// counter, time stamp, LUID) and the check every LUID from a peer passes before it is stored.
//
// A line whose first character has been overwritten by "." is an erased entry.
#pragma once

#include <cstddef>

#include "win32/types.h"

// A LUID's longest text (the buffers hold one more byte for the terminator).
inline constexpr size_t kSyncLuidSize = 513;
// A time stamp's buffer; the text itself is at most 18 characters.
inline constexpr size_t kSyncTimeStampSize = 19;

struct SyncChangeEntry {
    char kind;  // 'M' added or modified, 'D' deleted, 'H' hard-deleted; 0 when not parsed
    DWORD counter;
    char timeStamp[kSyncTimeStampSize];
    char luid[kSyncLuidSize];
};

// Parses one change-log line. The result is 0 after a complete line; a first field of one
// character other than M, D or H ends the parse with that character as the result. The kind
// stays 0 (the line is unusable) for a first field of more than one character, a time stamp
// or LUID longer than its buffer, or a LUID that fails sync_IsValidLuid. Without a LUID output
// the parse stops after the time stamp; a fourth ":" and what follows are ignored.
int sync_ParseChangeLogEntry(const char* line, SyncChangeEntry* entry, bool wantLuid = true);

// A LUID a peer may give: at most 512 bytes, no line break, ":" or ";" (which would break the
// property lines it is stored in), no other control character.
bool sync_IsValidLuid(const char* luid, size_t length);
bool sync_IsValidLuid(const char* luid);

// A change-log line: "%c:%d:%s:%s" followed by carriage return and line feed.
int sync_FormatChangeLine(char* out, size_t size, char kind, DWORD counter, const char* timeStamp,
                          const char* luid);
