#include "sync/sync_table.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "obexapps/bt_file.h"
#include "sync/sync_trace.h"
#include "sync/sync_work_files.h"

namespace {

bool Erased(const char* key) {
    return key[0] == 0 || strspn(key, ".") == strlen(key);
}

// The live lines of an open table, so that a search reads only the lines appended since the
// last one instead of the whole file (a slow synchronisation searches once per object). Valid
// for the open of the handle it was built from; lines are only appended (sync_AddProp) or erased
// in place (sync_TableErase, which keeps the index right).
struct TableIndex {
    DWORD openSerial = 0;
    int32_t indexedTo = 0;  // the lines before this offset are indexed
    bool stopped = false;   // an empty line ends every search there, as it ends a scan
    std::map<int32_t, std::pair<std::string, std::string>> lines;  // live lines by position
    std::unordered_map<std::string, std::set<int32_t>> byKey;
    std::unordered_map<std::string, std::set<int32_t>> byValue;
};
TableIndex g_indexes[kSyncStoreSlots];

void Unindex(TableIndex& index, int32_t position) {
    auto line = index.lines.find(position);
    if (line == index.lines.end()) {
        return;
    }
    for (auto [positions, text] : {std::pair{&index.byKey, &line->second.first},
                                   std::pair{&index.byValue, &line->second.second}}) {
        auto found = positions->find(*text);
        if (found != positions->end() && found->second.erase(position) && found->second.empty()) {
            positions->erase(found);
        }
    }
    index.lines.erase(line);
}

// Whether the file ends with a line end (an empty file does): a later append then starts a
// line of its own rather than continuing the last one.
bool EndsWithLineEnd(SyncStoreHandle table, int32_t end) {
    char last = '\n';
    return end == 0 || (sync_SeekStore(table, end - 1, 0) == end - 1 &&
                        sync_ReadStore(table, &last, 1) == 1 && (last == '\n' || last == '\r'));
}

// The table's index brought up to its end; null when the file cannot be indexed (its last line
// is unfinished), and the caller scans it.
TableIndex* IndexOf(SyncStoreHandle table) {
    const DWORD serial = sync_StoreOpenSerial(table);
    const int32_t end = sync_SeekStore(table, 0, 2);
    if (serial == 0 || end < 0 || !EndsWithLineEnd(table, end)) {
        return nullptr;
    }
    TableIndex& index = g_indexes[table - 1];
    if (index.openSerial != serial || end < index.indexedTo) {
        index = TableIndex{};
        index.openSerial = serial;
    }
    if (index.stopped || index.indexedTo == end || sync_SeekStore(table, index.indexedTo, 0) < 0) {
        return &index;
    }
    char key[kSyncKeySize];
    static char value[kSyncValueSize];
    for (;;) {
        const int32_t position = sync_SeekStore(table, 0, 1);
        if (position < 0 || position >= end) {
            index.indexedTo = end;
            return &index;
        }
        if (sync_GetProp(table, key, sizeof key, value, sizeof value) == 0) {
            index.stopped = true;
            return &index;
        }
        if (Erased(key)) {
            continue;
        }
        index.byKey[key].insert(position);
        index.byValue[value].insert(position);
        index.lines.emplace(position, std::pair{std::string(key), std::string(value)});
    }
}

// The first live line by a scan of the whole file.
SyncTableLine ScanFor(SyncStoreHandle table, const char* text, bool byValue) {
    SyncTableLine found;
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

}  // namespace

SyncTableLine sync_TableFind(SyncStoreHandle table, const char* text, bool byValue) {
    SyncTableLine found;
    if (table == 0 || text == nullptr || text[0] == 0) {
        return found;
    }
    const TableIndex* index = IndexOf(table);
    if (index == nullptr) {
        return ScanFor(table, text, byValue);
    }
    const auto& positions = byValue ? index->byValue : index->byKey;
    auto matching = positions.find(text);
    if (matching == positions.end()) {
        return found;
    }
    found.position = *matching->second.begin();
    const auto& [key, value] = index->lines.at(found.position);
    const std::string& other = byValue ? key : value;
    const size_t n = std::min(other.size(), sizeof found.other - 1);
    memcpy(found.other, other.data(), n);
    found.other[n] = 0;
    return found;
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
    TableIndex& index = g_indexes[table - 1];
    if (index.openSerial == sync_StoreOpenSerial(table)) {
        if (index.lines.count(position)) {
            Unindex(index, position);
        } else if (position < index.indexedTo) {
            index = TableIndex{};  // not a line start it knows: read the table afresh
        }
    }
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
