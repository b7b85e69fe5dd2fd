// The work files of the synchronisation engine: their paths under a work folder, and the
// writers of this host's own device-information and store-information files (property files
// the responding side sends and the initiating side reads its anchor type from).
#pragma once

#include <string>

#include "sync/sync_store.h"
#include "win32/types.h"

// A path under the work folder: "<folder>/<name>"; empty when it would exceed kSyncMaxPath
// (such a path is refused, never cut).
inline constexpr size_t kSyncMaxPath = 260;
// Room beneath the work folder for the longest work-file name.
inline constexpr size_t kSyncLongestWorkFileName = 32;
std::u16string sync_WorkPath(const std::u16string& folder, const std::string& name);
// "<folder>/<store name><suffix>", e.g. "pb_anchor.log"; empty when too long.
std::u16string sync_StorePath(const std::u16string& folder, DWORD store, const char* suffix);
// Opens a work file through the standard-I/O backend; 0 for an empty (refused) path.
SyncStoreHandle sync_OpenWorkFile(const std::u16string& path, bool create);

// Keys of the files this host writes.
inline constexpr const char* kSyncKeySerial = "SN";
inline constexpr const char* kSyncKeyDatabaseId = "DID";
inline constexpr const char* kSyncKeyTotalRecords = "Total-Records";
inline constexpr const char* kSyncKeyMaximumRecords = "Maximum-Records";
inline constexpr const char* kSyncKeyAnchorType = "SAT";
inline constexpr size_t kSyncDatabaseIdSize = 26;

// The local device-information file: opened without truncation and, when empty, filled with
// the properties of the built-in table whose defaults are not empty (the serial number is made
// once, at random, so that two hosts never share it). The open handle, 0 on failure.
SyncStoreHandle sync_WriteDeviceInfo(const std::u16string& workFolder);
std::u16string sync_DeviceInfoPath(const std::u16string& workFolder);

// The local store-information file of a store, rewritten from the store's table with the
// record count and the database id (the given one, else the one the old file held). *changed
// is set when the old file was missing or empty, had no database id, or held another one than
// the given id. The open handle, 0 on failure.
SyncStoreHandle sync_WriteStoreInfo(DWORD store, DWORD recordCount, const char* databaseId,
                                    bool* changed, const std::u16string& workFolder);
std::u16string sync_StoreInfoPath(const std::u16string& workFolder, DWORD store);

// Removes one trailing "\" or "/" and turns "\" into "/".
std::u16string sync_NormaliseFolder(const WCHAR* folder);
