#include "sync/sync_work_files.h"

#include <sys/random.h>

#include <cstring>

#include "sync/sync_names.h"
#include "sync/sync_trace.h"

namespace {

struct Property {
    const char* key;
    const char* value;
};

// The device-information table (21 entries); entries with an empty default are not written.
constexpr Property kDeviceInfo[] = {
    {"MANU", "Kelvorn"},
    {"MOD", "Morvane Bluetooth host"},
    {"OEM", ""},
    {"FW-VERSION", ""},
    {"FW-DATE", ""},
    {"SW-VERSION", "1.0"},
    {"SW-DATE", ""},
    {"IRMC-VERSION", "1.1"},
    {"HW-VERSION", ""},
    {"HW-DATE", ""},
    {"SN", "*"},
    {"PB-TYPE-TX", "VCARD2.1"},
    {"PB-TYPE-RX", "VCARD2.1"},
    {"CAL-TYPE-TX", "VCAL1.0"},
    {"CAL-TYPE-RX", "VCAL1.0"},
    {"MSG-TYPE-TX", "VMSG1.1"},
    {"MSG-TYPE-RX", "VMSG1.1"},
    {"NOTE-TYPE-TX", "VNOTE1.1"},
    {"NOTE-TYPE-RX", "VNOTE1.1"},
    {"INBOX", ""},
    {"MSG-SENT-BOX", ""},
};
static_assert(std::size(kDeviceInfo) == 21);

// The store-information table, the same for every store, ending at an empty key. The database
// id and the record count take their values when written.
constexpr Property kStoreInfo[] = {{"Total-Records", "0"},
                                   {"Maximum-Records", "65535"},
                                   {"IEL", "0x04"},
                                   {"HD", "YES"},
                                   {"SAT", "CC"},
                                   {"DID", "0"},
                                   {"", ""}};

std::string RandomSerial() {
    unsigned char bytes[8] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        return "0000000000000000";
    }
    char text[17];
    for (size_t i = 0; i < sizeof bytes; ++i) {
        snprintf(text + 2 * i, 3, "%02X", bytes[i]);
    }
    return text;
}

}  // namespace

std::u16string sync_NormaliseFolder(const WCHAR* folder) {
    std::u16string out = folder ? std::u16string(folder) : std::u16string();
    for (char16_t& c : out) {
        if (c == u'\\') {
            c = u'/';
        }
    }
    if (!out.empty() && out.back() == u'/') {
        out.pop_back();
    }
    return out;
}

std::u16string sync_WorkPath(const std::u16string& folder, const std::string& name) {
    std::u16string path = folder + u"/" + sync_Widen(name.c_str());
    if (path.size() > kSyncMaxPath) {
        SYNC_TRACE(1, "SYNC:  Work file path too long: refused (%s)", name.c_str());
        return {};
    }
    return path;
}

std::u16string sync_StorePath(const std::u16string& folder, DWORD store, const char* suffix) {
    return sync_WorkPath(folder, std::string(sync_GetStoreName(store)) + suffix);
}

SyncStoreHandle sync_OpenWorkFile(const std::u16string& path, bool create) {
    if (path.empty()) {
        return 0;
    }
    return sync_OpenStore(path.c_str(), create, sync_InitStdioStore);
}

std::u16string sync_DeviceInfoPath(const std::u16string& workFolder) {
    return sync_WorkPath(workFolder, "local_devinfo.txt");
}

std::u16string sync_StoreInfoPath(const std::u16string& workFolder, DWORD store) {
    return sync_StorePath(workFolder, store, "_local_info.log");
}

SyncStoreHandle sync_WriteDeviceInfo(const std::u16string& workFolder) {
    const SyncStoreHandle h = sync_OpenWorkFile(sync_DeviceInfoPath(workFolder), false);
    if (h == 0) {
        return 0;
    }
    if (sync_SeekStore(h, 0, 2) == 0) {
        for (const Property& p : kDeviceInfo) {
            if (p.value[0] == 0) {
                continue;
            }
            const bool serial = strcmp(p.key, kSyncKeySerial) == 0;
            sync_AddProp(h, p.key, serial ? RandomSerial().c_str() : p.value);
        }
    }
    sync_SeekStore(h, 0, 0);
    return h;
}

SyncStoreHandle sync_WriteStoreInfo(DWORD store, DWORD recordCount, const char* databaseId,
                                    bool* changed, const std::u16string& workFolder) {
    const std::u16string path = sync_StoreInfoPath(workFolder, store);
    char oldId[kSyncDatabaseIdSize + 1] = {};
    *changed = true;
    if (const SyncStoreHandle old = sync_OpenWorkFile(path, false)) {
        const bool empty = sync_SeekStore(old, 0, 2) <= 0;
        const bool hasId = sync_FindProp(old, kSyncKeyDatabaseId, oldId, sizeof oldId) != 0;
        sync_CloseStore(old);
        *changed = empty || !hasId ||
                   (databaseId != nullptr && strncmp(databaseId, oldId, kSyncDatabaseIdSize) != 0);
    }
    const SyncStoreHandle h = sync_OpenWorkFile(path, true);
    if (h == 0) {
        return 0;
    }
    const std::string count = std::to_string(recordCount);
    for (const Property* p = kStoreInfo; p->key[0] != 0; ++p) {
        const char* value = p->value;
        if (strcmp(p->key, kSyncKeyDatabaseId) == 0) {
            value = databaseId != nullptr ? databaseId : oldId;
        } else if (strcmp(p->key, kSyncKeyTotalRecords) == 0) {
            value = count.c_str();
        }
        if (p->value[0] == 0 || value[0] == 0) {
            continue;
        }
        sync_AddProp(h, p->key, value);
    }
    sync_SeekStore(h, 0, 0);
    return h;
}
