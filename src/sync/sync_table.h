// The sync table and the change logs of the initiating side, as files of lines: the table holds
// "local UID:peer LUID" property lines; a line or a change-log entry is erased in place by
// overwriting it with "." (the table keeps its ":"), and erased table lines are dropped when the
// table is purged.
#pragma once

#include <string>

#include "sync/sync_change_log.h"
#include "sync/sync_store.h"

// A table line found: where it starts and its other field.
struct SyncTableLine {
    int32_t position = -1;
    char other[kSyncLuidSize] = {};
};
// The first live line whose key (or, with byValue, value) is `text`; position -1 when none.
SyncTableLine sync_TableFind(SyncStoreHandle table, const char* text, bool byValue);
// Overwrites the key and value of the line at `position` with "." characters.
void sync_TableErase(SyncStoreHandle table, int32_t position);
// Erases the first live line whose key (or value) is `text`; true when one was.
bool sync_TableEraseMatching(SyncStoreHandle table, const char* text, bool byValue);
// Copies the live lines to `temporary`, deletes the table and renames the copy to it; the
// number of lines dropped, -1 (both files left as they were) on failure.
int sync_PurgeSyncTable(const std::u16string& table, const std::u16string& temporary);

// A change-log entry with where its line starts.
struct SyncLogLine {
    int32_t position = -1;
    SyncChangeEntry entry{};
};
// The next entry of a change log that is not erased and parses; false at the end. Lines
// without a LUID are returned too (their luid is empty).
bool sync_NextLogEntry(SyncStoreHandle log, SyncLogLine* out);
// Writes "." over the kind character of the entry at `position`.
void sync_EraseLogEntry(SyncStoreHandle log, int32_t position);
// Live entries that carry a LUID.
DWORD sync_GetLogChangeCount(SyncStoreHandle log);
