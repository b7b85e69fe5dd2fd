// IrMC objects in files: a whole store carries each object's LUID in an "X-IRMC-LUID"
// property, which the PIM library does not keep. These helpers put it in when a store is sent
// and take it out, object by object, when one is received.
#pragma once

#include <string>

#include "obexapps/pim_osif.h"
#include "win32/types.h"

// Largest object file read (a whole store of thousands of cards fits).
inline constexpr size_t kSyncMaxObjectFile = 64u << 20;

// Appends the object to `path` (a new file when `first`) with "X-IRMC-LUID:<luid>" before its
// outermost END line; `scratch` is a work file the object passes through. A PIM status.
OsifStatus sync_AppendObjectWithLuid(int type, const OsifObject* object, const char* luid,
                                     const std::u16string& path, const std::u16string& scratch,
                                     bool first);

// Reads every top-level object of a file and hands each to the PIM library's reader with its
// LUID (empty when it carries none): `callback` gets (type, object, parse status, luid).
// The objects pass one by one through `scratch`. A PIM status: 8 when no object was read, 10
// when the file is larger than kSyncMaxObjectFile.
using SyncObjectCallback = void (*)(int type, OsifObject* object, uint32_t parseStatus,
                                    const char* luid, void* context);
OsifStatus sync_ReadObjectsWithLuids(const std::u16string& path, const std::u16string& scratch,
                                     SyncObjectCallback callback, void* context);
