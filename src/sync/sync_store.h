// The synchronisation engine's work-file layer: eight store handles, each bound to a table of
// file operations (a standard-I/O backend fills it), over files of "key:value" property lines
// and plain lines, each ended by carriage return and line feed.
//
// A property's key runs to the first ":" (any further ":" belongs to the value); parameters
// after a ";" in the key are ignored by lookups. An empty line ends a scan. Keys are read into
// 272 bytes and values into 16448; longer text is cut, never overrun.
//
// BTU task only: the slot table has no lock.
#pragma once

#include <cstdint>
#include <cstdio>

#include "win32/types.h"

// 1 to 8; 0 is "none" and every failed open gives it.
using SyncStoreHandle = WORD;
inline constexpr size_t kSyncStoreSlots = 8;

inline constexpr WORD kSyncKeySize = 272;      // GKI pool 2
inline constexpr WORD kSyncValueSize = 16448;  // GKI pool 3
inline constexpr WORD kSyncLineSize = 16448;

// The operations of one slot, in the order the slot keeps them.
struct SyncStoreOps {
    FILE* (*open)(const WCHAR* path, bool create);
    WORD (*close)(FILE* file);
    WORD (*read)(FILE* file, void* buffer, WORD length);
    WORD (*write)(FILE* file, const void* data, WORD length);
    int32_t (*seek)(FILE* file, int32_t offset, int origin);
    WORD (*findProp)(FILE* file, const char* key, char* value, WORD capacity);
    WORD (*getProp)(FILE* file, char* key, WORD keyCapacity, char* value, WORD valueCapacity);
    void* unused;  // left empty by the standard-I/O backend; nothing calls it
    WORD (*addProp)(FILE* file, const char* key, const char* value);
};
using SyncStoreInit = void (*)(SyncStoreOps* ops);

// Fills a slot's operations with the standard-I/O backend.
void sync_InitStdioStore(SyncStoreOps* ops);

// Takes the first free slot and opens the file in it; 0 without an initialisation routine,
// when the open fails (no further slot is tried) or with all eight slots busy.
SyncStoreHandle sync_OpenStore(const WCHAR* path, bool create, SyncStoreInit init);
// Every function below logs a handle outside 1 to 8 or a slot not open and gives the value
// in brackets.
WORD sync_CloseStore(SyncStoreHandle h);                                 // (1 illegal, 0)
WORD sync_ReadStore(SyncStoreHandle h, void* buffer, WORD length);       // bytes read (0)
WORD sync_WriteStore(SyncStoreHandle h, const void* data, WORD length);  // bytes written (0)
// origin 0 start, 1 current, 2 end; the new position (-1).
int32_t sync_SeekStore(SyncStoreHandle h, int32_t offset, int origin);
// The value's length with its terminator, cut to the capacity; 0 when the key is not there.
WORD sync_FindProp(SyncStoreHandle h, const char* key, char* value, WORD capacity);
// The next property line from the current position: the characters consumed, 0 at the end of
// the file or at an empty line. Both outputs are always terminated.
WORD sync_GetProp(SyncStoreHandle h, char* key, WORD keyCapacity, char* value, WORD valueCapacity);
// Appends one property line at the end of the file: the bytes written (0).
WORD sync_AddProp(SyncStoreHandle h, const char* key, const char* value);
// Writes text as it stands: the bytes written (0).
WORD sync_WriteText(SyncStoreHandle h, const char* text);
// One line up to its carriage return (a lone line feed also ends it; the line feed after a
// carriage return is dropped), terminated; its length, 0 at the end of the file or for handle
// 0. A longer line than the buffer is cut there and the rest of it skipped.
WORD sync_ReadLine(SyncStoreHandle h, char* buffer, WORD capacity);
// A number given to each successful open, never 0 and never given twice; 0 for a slot not open.
// Lets a cache of a file's contents tell a reopened handle from the one it read.
DWORD sync_StoreOpenSerial(SyncStoreHandle h);
// Frees all eight slots without closing them (a synchronisation starts afresh).
void sync_ClearStores();
// Closes the handle when it is open and sets it to 0.
void sync_CloseStoreIfOpen(SyncStoreHandle& h);
