#include "sync/sync_store.h"

#include <unistd.h>

#include <cstring>

#include "obexapps/bt_file.h"
#include "platform/trace.h"
#include "sync/sync_trace.h"

namespace {

struct StoreSlot {
    FILE* file;
    SyncStoreOps ops;
    DWORD openSerial;
};
StoreSlot g_slots[kSyncStoreSlots];
DWORD g_lastOpenSerial = 0;

// The open slot of a handle, or null after logging why not.
StoreSlot* SlotOf(SyncStoreHandle h, const char* function) {
    if (h < 1 || h > kSyncStoreSlots) {
        SYNC_TRACE(1, "SYNC:  %s - Illegal store %d", function, h);
        return nullptr;
    }
    StoreSlot& slot = g_slots[h - 1];
    if (slot.file == nullptr) {
        SYNC_TRACE(1, "SYNC:  %s - Store not opened", function);
        return nullptr;
    }
    return &slot;
}

bool Readable(const WCHAR* path) {
    char utf8[1024];
    return BtWideToUtf8Path(path, utf8, sizeof utf8) && access(utf8, R_OK | W_OK) == 0;
}

FILE* StdioOpen(const WCHAR* path, bool create) {
    const char* mode = create || !Readable(path) ? "w+b" : "r+b";
    BYTE category = 0;
    FILE* file = btOpenFile(path, mode, &category);
    if (file == nullptr) {
        SYNC_TRACE(1, "SYNC:  Could not open store file (category %d): %s", category,
                   WideToTraceString(path));
    }
    return file;
}

WORD StdioClose(FILE* file) {
    return static_cast<WORD>(fclose(file));
}

WORD StdioRead(FILE* file, void* buffer, WORD length) {
    if (file == nullptr || buffer == nullptr || length == 0) {
        return 0;
    }
    return static_cast<WORD>(fread(buffer, 1, length, file));
}

WORD StdioWrite(FILE* file, const void* data, WORD length) {
    if (file == nullptr || data == nullptr || length == 0) {
        return 0;
    }
    return static_cast<WORD>(fwrite(data, 1, length, file));
}

int32_t StdioSeek(FILE* file, int32_t offset, int origin) {
    static constexpr int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (file == nullptr || origin < 0 || origin > 2 || fseek(file, offset, kOrigins[origin]) != 0) {
        return -1;
    }
    const long position = ftell(file);
    return position < 0 || position > INT32_MAX ? -1 : static_cast<int32_t>(position);
}

// Reads one property line; the characters consumed, 0 at the end or at an empty line.
WORD StdioGetProp(FILE* file, char* key, WORD keyCapacity, char* value, WORD valueCapacity) {
    size_t keyLength = 0;
    size_t valueLength = 0;
    bool inValue = false;
    size_t consumed = 0;
    int c;
    while ((c = fgetc(file)) != EOF) {
        ++consumed;
        if (c == '\r' || c == '\n') {
            if (c == '\r') {
                const int next = fgetc(file);
                if (next != '\n' && next != EOF) {
                    ungetc(next, file);
                }
            }
            break;
        }
        if (!inValue && c == ':') {
            inValue = true;
        } else if (!inValue) {
            if (keyLength + 1 < keyCapacity) {
                key[keyLength++] = static_cast<char>(c);
            }
        } else if (valueLength + 1 < valueCapacity) {
            value[valueLength++] = static_cast<char>(c);
        }
    }
    if (keyCapacity > 0) {
        key[keyLength] = 0;
    }
    if (valueCapacity > 0) {
        value[valueLength] = 0;
    }
    const bool emptyLine = consumed <= 1 && !inValue && keyLength == 0;
    if (emptyLine) {
        return 0;
    }
    return static_cast<WORD>(consumed > 0xFFFF ? 0xFFFF : consumed);
}

WORD StdioFindProp(FILE* file, const char* wanted, char* value, WORD capacity) {
    if (file == nullptr || wanted == nullptr || value == nullptr || capacity == 0) {
        return 0;
    }
    rewind(file);
    static thread_local char key[kSyncKeySize];
    static thread_local char found[kSyncValueSize];
    while (StdioGetProp(file, key, sizeof key, found, sizeof found) != 0) {
        if (char* parameters = strchr(key, ';')) {
            *parameters = 0;
        }
        if (strcmp(key, wanted) != 0) {
            continue;
        }
        const size_t length = strlen(found) + 1;
        if (length > capacity) {
            SYNC_TRACE(1, "SYNC:  Property %s is longer than %d bytes: cut", wanted, capacity);
            memcpy(value, found, capacity - 1);
            value[capacity - 1] = 0;
            return capacity;
        }
        memcpy(value, found, length);
        return static_cast<WORD>(length);
    }
    return 0;
}

WORD StdioAddProp(FILE* file, const char* key, const char* value) {
    if (file == nullptr || key == nullptr || value == nullptr || fseek(file, 0, SEEK_END) != 0) {
        return 0;
    }
    const int written = fprintf(file, "%s:%s\r\n", key, value);
    return written < 0 ? 0 : static_cast<WORD>(written > 0xFFFF ? 0xFFFF : written);
}

}  // namespace

void sync_InitStdioStore(SyncStoreOps* ops) {
    *ops = SyncStoreOps{StdioOpen,     StdioClose,   StdioRead, StdioWrite,  StdioSeek,
                        StdioFindProp, StdioGetProp, nullptr,   StdioAddProp};
}

SyncStoreHandle sync_OpenStore(const WCHAR* path, bool create, SyncStoreInit init) {
    if (init == nullptr) {
        SYNC_TRACE(1, "SYNC:  sync_OpenStore - ERROR: No initialization routine");
        return 0;
    }
    for (size_t i = 0; i < kSyncStoreSlots; ++i) {
        StoreSlot& slot = g_slots[i];
        if (slot.file != nullptr) {
            continue;
        }
        init(&slot.ops);
        slot.file = slot.ops.open ? slot.ops.open(path, create) : nullptr;
        if (slot.file == nullptr) {
            return 0;
        }
        if (++g_lastOpenSerial == 0) {
            ++g_lastOpenSerial;
        }
        slot.openSerial = g_lastOpenSerial;
        return static_cast<SyncStoreHandle>(i + 1);
    }
    SYNC_TRACE(1, "SYNC:  sync_OpenStore - ERROR: No more handles (%s)", WideToTraceString(path));
    return 0;
}

WORD sync_CloseStore(SyncStoreHandle h) {
    if (h < 1 || h > kSyncStoreSlots) {
        SYNC_TRACE(1, "SYNC:  sync_CloseStore - Illegal store %d", h);
        return 1;
    }
    StoreSlot* slot = SlotOf(h, "sync_CloseStore");
    if (slot == nullptr) {
        return 0;
    }
    FILE* file = slot->file;
    slot->file = nullptr;
    return slot->ops.close ? slot->ops.close(file) : 0;
}

WORD sync_ReadStore(SyncStoreHandle h, void* buffer, WORD length) {
    StoreSlot* slot = SlotOf(h, "sync_ReadStore");
    return slot && slot->ops.read ? slot->ops.read(slot->file, buffer, length) : 0;
}

WORD sync_WriteStore(SyncStoreHandle h, const void* data, WORD length) {
    StoreSlot* slot = SlotOf(h, "sync_WriteStore");
    return slot && slot->ops.write ? slot->ops.write(slot->file, data, length) : 0;
}

int32_t sync_SeekStore(SyncStoreHandle h, int32_t offset, int origin) {
    StoreSlot* slot = SlotOf(h, "sync_SeekStore");
    return slot && slot->ops.seek ? slot->ops.seek(slot->file, offset, origin) : -1;
}

WORD sync_FindProp(SyncStoreHandle h, const char* key, char* value, WORD capacity) {
    StoreSlot* slot = SlotOf(h, "sync_FindProp");
    return slot && slot->ops.findProp ? slot->ops.findProp(slot->file, key, value, capacity) : 0;
}

WORD sync_GetProp(SyncStoreHandle h, char* key, WORD keyCapacity, char* value, WORD valueCapacity) {
    StoreSlot* slot = SlotOf(h, "sync_GetProp");
    if (slot == nullptr || slot->ops.getProp == nullptr || key == nullptr || value == nullptr) {
        return 0;
    }
    return slot->ops.getProp(slot->file, key, keyCapacity, value, valueCapacity);
}

WORD sync_AddProp(SyncStoreHandle h, const char* key, const char* value) {
    StoreSlot* slot = SlotOf(h, "sync_AddProp");
    return slot && slot->ops.addProp ? slot->ops.addProp(slot->file, key, value) : 0;
}

WORD sync_WriteText(SyncStoreHandle h, const char* text) {
    const size_t length = strlen(text);
    return sync_WriteStore(h, text, static_cast<WORD>(length > 0xFFFF ? 0xFFFF : length));
}

WORD sync_ReadLine(SyncStoreHandle h, char* buffer, WORD capacity) {
    if (h == 0 || buffer == nullptr || capacity == 0) {
        return 0;
    }
    WORD length = 0;
    bool any = false;
    char c;
    while (sync_ReadStore(h, &c, 1) == 1) {
        any = true;
        if (c == '\n') {
            break;
        }
        if (c == '\r') {
            if (sync_ReadStore(h, &c, 1) == 1 && c != '\n') {
                sync_SeekStore(h, -1, 1);
            }
            break;
        }
        if (length + 1 < capacity) {
            buffer[length++] = c;
        }
    }
    buffer[length] = 0;
    return any && length == 0 ? 0 : length;
}

DWORD sync_StoreOpenSerial(SyncStoreHandle h) {
    return h >= 1 && h <= kSyncStoreSlots && g_slots[h - 1].file != nullptr ? g_slots[h - 1].openSerial
                                                                              : 0;
}

void sync_ClearStores() {
    for (StoreSlot& slot : g_slots) {
        slot = StoreSlot{};
    }
}

void sync_CloseStoreIfOpen(SyncStoreHandle& h) {
    if (h != 0) {
        sync_CloseStore(h);
        h = 0;
    }
}
