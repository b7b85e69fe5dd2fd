// The sync data stores and the IrMC object names built from them and parsed from a peer.
//
// Stores 0 to 5 (the PIM library's object types): phonebook, calendar, notes, incoming, sent
// and outgoing messages. Object names:
//   telecom/devinfo.txt, telecom/rtc.txt, telecom/push.txt (sync command)
//   telecom/<dir>/info.log                 store information
//   telecom/<dir>/luid/cc.log              change counter
//   telecom/<dir>/luid/<anchor>.log        change log since an anchor
//   telecom/<dir>/luid/<LUID>.<ext>        one object (an empty LUID: a new one)
//   telecom/<name>.<ext>                   the whole store
#pragma once

#include <cstddef>
#include <string>

#include "sync/sync_change_log.h"
#include "win32/types.h"

// The OBEX target both sides of a sync session name.
inline constexpr BYTE kSyncObexTarget[] = {'I', 'R', 'M', 'C', '-', 'S', 'Y', 'N', 'C'};

inline constexpr DWORD kSyncStoreCount = 6;
inline constexpr DWORD kSyncNoStore = 255;
// Names are built into buffers of this many wide characters.
inline constexpr size_t kSyncNameChars = 8224;

// SyncDataTypes bits.
inline constexpr BYTE SYNC_TYPE_PHONEBOOK = 0x01;
inline constexpr BYTE SYNC_TYPE_CALENDAR = 0x04;
inline constexpr BYTE SYNC_TYPE_NOTES = 0x10;
inline constexpr BYTE SYNC_TYPE_MESSAGES = 0x20;

// The kind of object a name designates.
enum SyncRequestType : DWORD {
    SYNC_REQ_NONE = 0,
    SYNC_REQ_CHANGE_LOG = 1,
    SYNC_REQ_CHANGE_COUNTER = 2,
    SYNC_REQ_OBJECT = 3,
    SYNC_REQ_STORE_INFO = 4,
    SYNC_REQ_DEVICE_INFO = 5,
    SYNC_REQ_RTC = 6,
    SYNC_REQ_SYNC_COMMAND = 7,
};

// "pb", "cal", "nt", "msg/in", "msg/sent", "msg/out"; "???" for any other store.
const char* sync_GetStoreDirName(DWORD store);
// "vcf", "vcs", "vnt", "vmg"; "???" for any other store.
const char* sync_GetStoreExtension(DWORD store);
// The name of a store's work files and whole-store object: "pb", "cal", "nt", "inmsg",
// "sentmsg", "outmsg"; "???" for any other store.
const char* sync_GetStoreName(DWORD store);
// The SyncDataTypes bit a store needs; 0 for any other store.
BYTE sync_StoreDataType(DWORD store);

// Copies at most capacity - 1 wide characters and terminates; the length copied.
size_t sync_CopyName(WCHAR* destination, const WCHAR* source, size_t capacity);

// Object names of the initiating side.
std::u16string sync_ChangeLogName(DWORD store, const char* anchor);
std::u16string sync_StoreInfoName(DWORD store);
std::u16string sync_ChangeCounterName(DWORD store);
std::u16string sync_WholeStoreName(DWORD store);
std::u16string sync_ObjectName(DWORD store, const char* luid);
inline constexpr const char16_t* kSyncDeviceInfoName = u"telecom/devinfo.txt";

struct SyncParsedName {
    DWORD store = kSyncNoStore;
    SyncRequestType type = SYNC_REQ_NONE;
    char luid[kSyncLuidSize] = {};  // or the anchor of a change-log request
};
// Parses a requested object name; false (logged) for an empty name or one that designates
// nothing this side knows, and for a LUID that sync_IsValidLuid refuses. Notes are found both
// as "nt.vnt" and "note.vnt".
bool sync_ParseName(const WCHAR* name, SyncParsedName* out);

// UTF-16 to UTF-8 and back, cut to the output's size.
std::string sync_Narrow(const std::u16string& wide);
std::u16string sync_Widen(const char* narrow);
