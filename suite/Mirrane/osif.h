// The PIM library's exported functions (the OSIF_ functions). The host loads the library by name
// and looks each function up; this header is the library's own statement of them.
//
// The store is a vdir folder per object type under "$MORVANE_HOME/pim/" (contacts, calendar,
// notes, messages), one .vcf/.ics/.vnt/.vmg file per item, so that other PIM programs read and
// write the same items. Every item has a short id (letters, digits, "-" and "_" only, never
// ":", ";", ".", "/" or a line break) that stays the same when the item is edited, and every
// change made through the library or noticed by a rescan is written to the store's change
// journal with a change counter and a time stamp.
//
// Statuses are 32-bit, 0 meaning success; store handles are 16-bit, 0 never being a handle.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Object types, each one store folder.
enum {
    OSIF_TYPE_CONTACTS = 0,  // "contacts", .vcf (vCard 2.1 or 3.0)
    OSIF_TYPE_CALENDAR = 1,  // "calendar", .ics (vCalendar 1.0 or iCalendar)
    OSIF_TYPE_NOTES = 2,     // "notes", .vnt (vNote)
    OSIF_TYPE_MESSAGES = 3,  // "messages", .vmg (vMessage)
    OSIF_TYPE_COUNT = 4,
    OSIF_TYPE_NONE = 255
};

// The one PIM this library serves: the vdir store. OSIF_OpenX accepts it; OSIF_IsPresent says
// TRUE for it only.
enum { OSIF_PIM_VDIR = 1 };

// Statuses.
enum {
    OSIF_OK = 0,
    OSIF_E_FAILED = 1,          // the store folder or a file could not be read or written
    OSIF_E_ARGUMENT = 2,        // a null pointer, an unknown type or a bad buffer size
    OSIF_E_HANDLE = 3,          // the handle is not open
    OSIF_E_END = 4,             // GetFirstObject/GetNextObject, GetFirstId/GetNextId: no more
    OSIF_E_END_OF_LOG = 5,      // CL_GetNextEntry: no more entries
    OSIF_E_UNKNOWN_ID = 6,      // no item has this id
    OSIF_E_NO_PIM = 7,          // OSIF_OpenX of a PIM that is not present
    OSIF_E_NONE_READ = 8,       // ReadObjects found no object in the file
    OSIF_E_BAD_ID = 9,          // the id text is empty, too long or holds a forbidden character
    OSIF_E_TOO_LARGE = 10,      // a file or a text passed a size bound
    OSIF_E_LOG_CLOSED = 11,     // a change-log call on a store whose log is not attached
    OSIF_E_BUFFER = 12,         // the caller's buffer is too small
    OSIF_E_LOG_TOO_SHORT = 13,  // CL_GetFirstEntry: the journal does not reach back to the anchor
};

// Parse statuses given to the ReadObjects callback.
enum {
    OSIF_PARSE_OK = 18,           // a whole object
    OSIF_PARSE_PARTIAL = 19,      // usable, with properties that were dropped
    OSIF_PARSE_UNPARSABLE = 20,   // the stream could not be parsed; the object is empty
};

// Text sizes, terminator included.
enum {
    OSIF_ID_SIZE = 512,           // every id text (item ids, journal ids)
    OSIF_VERSION_SIZE = 133,
    OSIF_TIMESTAMP_SIZE = 19,     // "YYYYMMDDTHHMMSSZ", UTC
    OSIF_DATABASE_ID_SIZE = 27,   // 26 characters
    OSIF_OBJECT_SIZE = 649,
};

#pragma pack(push, 1)
// One object: the library's record. Callers read only luid (the item's id, empty for an object
// read from a file) and version (the VERSION of its format: "2.1", "3.0", "1.0", "2.0"...).
typedef struct OSIF_OBJECT {
    uint32_t body;                    // 0: the library's key of the parsed content, 0 = none
    char luid[OSIF_ID_SIZE];          // 4
    char version[OSIF_VERSION_SIZE];  // 516
} OSIF_OBJECT;                        // 649

// A point in a store's change journal.
typedef struct OSIF_ANCHOR {
    uint32_t changeCounter;               // 0
    char timeStamp[OSIF_TIMESTAMP_SIZE];  // 4
} OSIF_ANCHOR;                            // 23

// One journal entry: kind 'M' added or modified, 'D' deleted, 'H' hard-deleted.
typedef struct OSIF_CL_ENTRY {
    char kind;                            // 0
    uint32_t changeCounter;               // 1
    char timeStamp[OSIF_TIMESTAMP_SIZE];  // 5
    char id[OSIF_ID_SIZE];                // 24
} OSIF_CL_ENTRY;                          // 536

// One property of a parsed object, as found by OSIF_GetPropList.
typedef struct OSIF_PROP {
    uint32_t body;   // the object's key
    uint32_t index;  // the property's place in the object
} OSIF_PROP;
#pragma pack(pop)

// Called once per object read from a file. The callee owns the object: it frees it with
// OSIF_FreeObject.
typedef void (*OSIF_READ_CALLBACK)(int type, OSIF_OBJECT* object, uint32_t parseStatus,
                                   void* context);

#define OSIF_API __attribute__((visibility("default")))

// Stores. OpenX opens the store of one PIM; Open the default PIM's. Each open is its own
// handle; Close releases it (and its change log).
OSIF_API uint32_t OSIF_Open(int type, uint16_t* handle);
OSIF_API uint32_t OSIF_OpenX(int type, int pimId, uint16_t* handle);
OSIF_API uint32_t OSIF_Close(uint16_t handle);

// Change log. CL_Open attaches the store's journal (the journal is kept by the library beside
// the store, for every change; the folder must exist and is where the caller keeps its own
// files). GetFirstEntry gives the first change after the anchor (OSIF_E_END_OF_LOG when there
// is none, OSIF_E_LOG_TOO_SHORT when older entries were dropped); GetNextEntry the following.
OSIF_API uint32_t OSIF_CL_Open(uint16_t handle, const char* changeLogFolder);
OSIF_API uint32_t OSIF_CL_Close(uint16_t handle);
OSIF_API uint32_t OSIF_CL_GetCurrentAnchor(uint16_t handle, OSIF_ANCHOR* anchor);
OSIF_API uint32_t OSIF_CL_GetDatabaseId(uint16_t handle, char* databaseId /* 27 bytes */);
OSIF_API uint32_t OSIF_CL_GetFirstEntry(uint16_t handle, const OSIF_ANCHOR* anchor,
                                        OSIF_CL_ENTRY* entry);
OSIF_API uint32_t OSIF_CL_GetNextEntry(uint16_t handle, OSIF_CL_ENTRY* entry);

// Enumeration. Ids are written into buffers of OSIF_ID_SIZE bytes. Each handle has one cursor
// for ids and one for objects; a first call rescans the folder.
OSIF_API uint32_t OSIF_GetFirstId(uint16_t handle, char* id);
OSIF_API uint32_t OSIF_GetNextId(uint16_t handle, char* id);
OSIF_API uint32_t OSIF_GetObjectCount(uint16_t handle, uint32_t* count);
OSIF_API uint32_t OSIF_GetFirstObject(uint16_t handle, OSIF_OBJECT* object);
OSIF_API uint32_t OSIF_GetNextObject(uint16_t handle, OSIF_OBJECT* object);
OSIF_API uint32_t OSIF_GetObjectById(uint16_t handle, const char* id, OSIF_OBJECT* object);

// Reads every object of a vCard, vCalendar, vNote or vMessage file (UTF-16 path).
OSIF_API uint32_t OSIF_ReadObjects(const char16_t* path, OSIF_READ_CALLBACK callback,
                                   void* context);

// Changes. FindObject gives TRUE and the id of an item that is the same object (same UID, or
// for an object without UID the same name); id may be null.
OSIF_API uint8_t OSIF_FindObject(uint16_t handle, const OSIF_OBJECT* object, char* id);
OSIF_API uint32_t OSIF_AddObject(uint16_t handle, const OSIF_OBJECT* object, char* id,
                                 OSIF_ANCHOR* anchor /* or null */);
OSIF_API uint32_t OSIF_ModifyObject(uint16_t handle, const char* id, const OSIF_OBJECT* object,
                                    OSIF_ANCHOR* anchor /* or null */);
OSIF_API uint32_t OSIF_DeleteObject(uint16_t handle, const char* id, OSIF_ANCHOR* anchor);

// Objects. WriteObject writes the object's text to a file (flag 1 new file, 0 append);
// GetObjectName gives the name's length in characters and, with a buffer, the name cut to
// capacity - 1 characters and terminated.
OSIF_API uint32_t OSIF_WriteObject(int type, const OSIF_OBJECT* object, const char16_t* path,
                                   uint8_t newFile);
OSIF_API uint32_t OSIF_FreeObject(int type, OSIF_OBJECT* object);
OSIF_API uint32_t OSIF_GetObjectName(int type, const OSIF_OBJECT* object, char16_t* buffer,
                                     uint32_t capacity);

// Properties of a parsed object: GetPropList finds the index-th property of a name (case
// insensitive; OSIF_E_END after the last); GetPropParam its index-th parameter text ("TYPE=WORK"
// or "WORK" as written); GetProp its component-th ";"-separated component, unescaped. The texts
// are cut to room - 1 characters and terminated.
OSIF_API uint32_t OSIF_GetPropList(const OSIF_OBJECT* object, const char* name, uint32_t index,
                                   OSIF_PROP* property);
OSIF_API uint32_t OSIF_GetPropParam(const OSIF_PROP* property, uint32_t index, char16_t* text,
                                    uint32_t room);
OSIF_API uint32_t OSIF_GetProp(const OSIF_PROP* property, uint32_t component, char16_t* text,
                               uint32_t room);

// A text for logs; never null.
OSIF_API const char* OSIF_CodeToString(uint32_t status);

// Presence and support, byte booleans.
OSIF_API uint8_t OSIF_IsPresent(int pimId);
OSIF_API uint8_t OSIF_IsPimSupported(int type, int pimId);
OSIF_API uint8_t OSIF_IsSupported(uint16_t handle, int type);

#ifdef __cplusplus
}  // extern "C"
#endif
