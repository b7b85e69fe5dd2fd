// The PIM library (Mirrane.dll) as its callers see it: the records they pass to its OSIF_
// functions, the functions' types, and the library loaded by name with every function looked
// up. The object record is the library's own; callers read only its id and version texts.
#pragma once

#include "win32/library.h"
#include "win32/types.h"

#include <cstddef>
#include <cstdint>

using OsifHandle = uint16_t;
using OsifStatus = uint32_t;

inline constexpr int kPimTypeContacts = 0;
inline constexpr int kPimTypeCalendar = 1;
inline constexpr int kPimTypeNotes = 2;
inline constexpr int kPimTypeMessages = 3;
inline constexpr int kPimTypeNone = 255;

// Statuses the callers test.
inline constexpr OsifStatus kOsifOk = 0;
inline constexpr OsifStatus kOsifEnd = 4;            // GetFirst/GetNext: no more objects or ids
inline constexpr OsifStatus kOsifEndOfLog = 5;       // CL_GetNextEntry: no more entries
inline constexpr OsifStatus kOsifUnknownId = 6;
inline constexpr OsifStatus kOsifNoneRead = 8;       // ReadObjects: the file held no object
inline constexpr OsifStatus kOsifBadId = 9;
inline constexpr OsifStatus kOsifLogTooShort = 13;   // CL_GetFirstEntry: anchor older than the log
// Parse statuses of the ReadObjects callback.
inline constexpr uint32_t kOsifParseOk = 18;
inline constexpr uint32_t kOsifParsePartial = 19;
inline constexpr uint32_t kOsifParseUnparsable = 20;

inline constexpr size_t kOsifIdSize = 512;
inline constexpr size_t kOsifTimeStampSize = 19;
inline constexpr size_t kOsifDatabaseIdSize = 27;

#pragma pack(push, 1)
struct OsifObject {
    uint32_t body;            // 0: the library's
    char luid[kOsifIdSize];   // 4
    char version[133];        // 516
};
struct OsifAnchor {
    uint32_t changeCounter;                 // 0
    char timeStamp[kOsifTimeStampSize];     // 4
};
struct OsifChangeLogEntry {
    char kind;                              // 0: 'M', 'D' or 'H'
    uint32_t changeCounter;                 // 1
    char timeStamp[kOsifTimeStampSize];     // 5
    char id[kOsifIdSize];                   // 24
};
struct OsifProperty {
    uint32_t body;
    uint32_t index;
};
#pragma pack(pop)
static_assert(offsetof(OsifObject, luid) == 4 && offsetof(OsifObject, version) == 516);
static_assert(sizeof(OsifObject) == 649);
static_assert(sizeof(OsifAnchor) == 23);
static_assert(offsetof(OsifChangeLogEntry, id) == 24 && sizeof(OsifChangeLogEntry) == 536);

using OsifReadCallback = void (*)(int type, OsifObject* object, uint32_t parseStatus,
                                  void* context);

// The functions, in the library's signatures.
struct OsifFunctions {
    OsifStatus (*Open)(int type, OsifHandle* handle);
    OsifStatus (*OpenX)(int type, int pimId, OsifHandle* handle);
    OsifStatus (*Close)(OsifHandle handle);
    OsifStatus (*CL_Open)(OsifHandle handle, const char* changeLogFolder);
    OsifStatus (*CL_Close)(OsifHandle handle);
    OsifStatus (*CL_GetCurrentAnchor)(OsifHandle handle, OsifAnchor* anchor);
    OsifStatus (*CL_GetDatabaseId)(OsifHandle handle, char* databaseId);
    OsifStatus (*CL_GetFirstEntry)(OsifHandle handle, const OsifAnchor* anchor,
                                   OsifChangeLogEntry* entry);
    OsifStatus (*CL_GetNextEntry)(OsifHandle handle, OsifChangeLogEntry* entry);
    OsifStatus (*GetFirstId)(OsifHandle handle, char* id);
    OsifStatus (*GetNextId)(OsifHandle handle, char* id);
    OsifStatus (*GetObjectCount)(OsifHandle handle, uint32_t* count);
    OsifStatus (*GetFirstObject)(OsifHandle handle, OsifObject* object);
    OsifStatus (*GetNextObject)(OsifHandle handle, OsifObject* object);
    OsifStatus (*GetObjectById)(OsifHandle handle, const char* id, OsifObject* object);
    OsifStatus (*ReadObjects)(LPCWSTR path, OsifReadCallback callback, void* context);
    uint8_t (*FindObject)(OsifHandle handle, const OsifObject* object, char* id);
    OsifStatus (*AddObject)(OsifHandle handle, const OsifObject* object, char* id,
                            OsifAnchor* anchor);
    OsifStatus (*ModifyObject)(OsifHandle handle, const char* id, const OsifObject* object,
                               OsifAnchor* anchor);
    OsifStatus (*DeleteObject)(OsifHandle handle, const char* id, OsifAnchor* anchor);
    OsifStatus (*WriteObject)(int type, const OsifObject* object, LPCWSTR path, uint8_t newFile);
    OsifStatus (*FreeObject)(int type, OsifObject* object);
    OsifStatus (*GetObjectName)(int type, const OsifObject* object, LPWSTR buffer,
                                uint32_t capacity);
    OsifStatus (*GetPropList)(const OsifObject* object, const char* name, uint32_t index,
                              OsifProperty* property);
    OsifStatus (*GetPropParam)(const OsifProperty* property, uint32_t index, LPWSTR text,
                               uint32_t room);
    OsifStatus (*GetProp)(const OsifProperty* property, uint32_t component, LPWSTR text,
                          uint32_t room);
    const char* (*CodeToString)(OsifStatus status);
    uint8_t (*IsPresent)(int pimId);
    uint8_t (*IsPimSupported)(int type, int pimId);
    uint8_t (*IsSupported)(OsifHandle handle, int type);
};

// The library, loaded once per process ("Mirrane.dll") and kept. Null when it cannot be loaded;
// a function it lacks stays null.
const OsifFunctions* OsifLibrary();
