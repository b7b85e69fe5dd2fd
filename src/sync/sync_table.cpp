#include "sync/sync_table.h"

#include <cstring>

#include "obexapps/bt_file.h"
#include "sync/sync_trace.h"
#include "sync/sync_work_files.h"

namespace {

bool Erased(const char* key) {
    return key[0] == 0 || strspn(key, ".") == strlen(key);
}

}  // namespace

SyncTableLine sync_TableFind(SyncStoreHandle table, const char* text, bool byValue) {
    SyncTableLine found;
    if (table == 0 || text == nullptr || text[0] == 0) {
        return found;
    }
    sync_SeekStore(table, 0, 0);
    char key[kSyncKeySize];
    static char value[kSyncValueSize];
    for (;;) {
        const int32_t position = sync_SeekStore(table, 0, 1);
        if (sync_GetProp(table, key, sizeof key, value, sizeof value) == 0) {
            return found;
        }
        if (Erased(key)) {
            continue;
        }
        if (strcmp(byValue ? value : key, text) == 0) {
            found.position = position;
            const char* other = byValue ? key : value;
            const size_t n = strnlen(other, sizeof found.other - 1);
            memcpy(found.other, other, n);
            found.other[n] = 0;
            return found;
        }
    }
}

void sync_TableErase(SyncStoreHandle table, int32_t position) {
    if (table == 0 || position < 0 || sync_SeekStore(table, position, 0) != position) {
        return;
    }
    static char line[kSyncLineSize];
    const WORD length = sync_ReadLine(table, line, sizeof line);
    for (WORD i = 0; i < length; ++i) {
        if (line[i] != ':' || strchr(line, ':') != &line[i]) {
            line[i] = '.';
        }
    }
    sync_SeekStore(table, position, 0);
    sync_WriteStore(table, line, length);
    sync_SeekStore(table, 0, 1);
}

bool sync_TableEraseMatching(SyncStoreHandle table, const char* text, bool byValue) {
    const SyncTableLine line = sync_TableFind(table, text, byValue);
    sync_TableErase(table, line.position);
    return line.position >= 0;
}

int sync_PurgeSyncTable(const std::u16string& table, const std::u16string& temporary) {
    const SyncStoreHandle from = sync_OpenWorkFile(table, false);
    const SyncStoreHandle to = sync_OpenWorkFile(temporary, true);
    if (from == 0 || to == 0) {
        sync_CloseStore(from);
        sync_CloseStore(to);
        SYNC_TRACE(1, "SYNC:  Could not purge the Sync Table");
        return -1;
    }
    static char line[kSyncLineSize];
    int dropped = 0;
    bool written = true;
    while (sync_ReadLine(from, line, sizeof line) != 0) {
        if (strstr(line, ".:.") != nullptr) {
            ++dropped;
            continue;
        }
        strcat(line, "\r\n");
        written = written && sync_WriteText(to, line) == strlen(line);
    }
    sync_CloseStore(from);
    sync_CloseStore(to);
    BYTE category = 0;
    if (!written || !btDeleteFile(table.c_str(), &category) ||
        !btRenameFile(temporary.c_str(), table.c_str(), &category)) {
        SYNC_TRACE(1, "SYNC:  Could not purge the Sync Table (category %d)", category);
        return -1;
    }
    SYNC_TRACE(4, "SYNC:  Purged %d entries from Sync Table", dropped);
    return dropped;
}

bool sync_NextLogEntry(SyncStoreHandle log, SyncLogLine* out) {
    static char line[kSyncLineSize];
    for (;;) {
        const int32_t position = sync_SeekStore(log, 0, 1);
        if (position < 0 || sync_ReadLine(log, line, sizeof line) == 0) {
            // An empty line in the middle is skipped; the end of the file ends the scan.
            char probe;
            if (position < 0 || sync_ReadStore(log, &probe, 1) == 0) {
                return false;
            }
            sync_SeekStore(log, -1, 1);
            continue;
        }
        SyncChangeEntry entry;
        sync_ParseChangeLogEntry(line, &entry);
        if (entry.kind != 0) {
            out->position = position;
            out->entry = entry;
            return true;
        }
    }
}

void sync_EraseLogEntry(SyncStoreHandle log, int32_t position) {
    if (log == 0 || position < 0 || sync_SeekStore(log, position, 0) != position) {
        return;
    }
    sync_WriteStore(log, ".", 1);
    sync_SeekStore(log, 0, 1);
}

DWORD sync_GetLogChangeCount(SyncStoreHandle log) {
    const int32_t start = sync_SeekStore(log, 0, 1);
    sync_SeekStore(log, 0, 0);
    DWORD count = 0;
    SyncLogLine line;
    while (sync_NextLogEntry(log, &line)) {
        count += line.entry.luid[0] != 0;
    }
    sync_SeekStore(log, start < 0 ? 0 : start, 0);
    return count;
}
