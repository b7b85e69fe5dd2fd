#include "sync/sync_change_log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool sync_IsValidLuid(const char* luid, size_t length) {
    if (luid == nullptr || length >= kSyncLuidSize) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(luid[i]);
        if (c < 0x20 || c == 0x7F || c == ':' || c == ';') {
            return false;
        }
    }
    return true;
}

bool sync_IsValidLuid(const char* luid) {
    return luid != nullptr && sync_IsValidLuid(luid, strnlen(luid, kSyncLuidSize));
}

namespace {

// The field that starts at `p`: its length up to the next ":" or the end of the line.
size_t FieldLength(const char* p) {
    return strcspn(p, ":\r\n");
}

// The decimal counter, read from at most 11 characters; a value beyond 32 bits is held at the
// highest counter rather than wrapped, and a sign or other text gives 0.
DWORD ReadCounter(const char* p, size_t length) {
    uint64_t value = 0;
    for (size_t i = 0; i < length && i < 11 && p[i] >= '0' && p[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(p[i] - '0');
    }
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(value);
}

}  // namespace

int sync_ParseChangeLogEntry(const char* line, SyncChangeEntry* entry, bool wantLuid) {
    *entry = SyncChangeEntry{};
    const char* p = line;
    size_t length = FieldLength(p);
    if (length != 1) {
        return 0;
    }
    const char kind = *p;
    if (kind != 'M' && kind != 'D' && kind != 'H') {
        return static_cast<unsigned char>(kind);
    }
    p += length;
    if (*p != ':') {
        return 0;
    }
    ++p;
    length = FieldLength(p);
    entry->counter = ReadCounter(p, length);
    p += length;
    if (*p != ':') {
        return 0;
    }
    ++p;
    length = FieldLength(p);
    if (length >= kSyncTimeStampSize) {
        return 0;
    }
    memcpy(entry->timeStamp, p, length);
    p += length;
    if (wantLuid) {
        if (*p == ':') {
            ++p;
            length = FieldLength(p);
            if (!sync_IsValidLuid(p, length)) {
                entry->timeStamp[0] = 0;
                return 0;
            }
            memcpy(entry->luid, p, length);
        }
    }
    entry->kind = kind;
    return 0;
}

int sync_FormatChangeLine(char* out, size_t size, char kind, DWORD counter, const char* timeStamp,
                          const char* luid) {
    return snprintf(out, size, "%c:%u:%s:%s\r\n", kind, counter, timeStamp ? timeStamp : "",
                    luid ? luid : "");
}
