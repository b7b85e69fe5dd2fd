#include "sync/sync_names.h"

#include <cstring>
#include <vector>

#include "sync/sync_trace.h"
#include "win32/codepage.h"

namespace {

struct StoreNames {
    const char* dir;
    const char* extension;
    const char* name;
    BYTE dataType;
};
constexpr StoreNames kStores[kSyncStoreCount] = {
    {"pb", "vcf", "pb", SYNC_TYPE_PHONEBOOK},
    {"cal", "vcs", "cal", SYNC_TYPE_CALENDAR},
    {"nt", "vnt", "nt", SYNC_TYPE_NOTES},
    {"msg/in", "vmg", "inmsg", SYNC_TYPE_MESSAGES},
    {"msg/sent", "vmg", "sentmsg", SYNC_TYPE_MESSAGES},
    {"msg/out", "vmg", "outmsg", SYNC_TYPE_MESSAGES},
};

// Whole stores as peers name them; notes are asked for under both names.
struct WholeStore {
    const char* name;
    DWORD store;
};
constexpr WholeStore kWholeStores[] = {
    {"pb.vcf", 0},    {"cal.vcs", 1},     {"nt.vnt", 2},     {"note.vnt", 2},
    {"inmsg.vmg", 3}, {"sentmsg.vmg", 4}, {"outmsg.vmg", 5},
};

std::u16string Telecom(DWORD store, const std::string& tail) {
    return sync_Widen(("telecom/" + std::string(sync_GetStoreDirName(store)) + tail).c_str());
}

bool Fail(const char* why) {
    SYNC_TRACE(1, "SYNC:  sync_ParseName FAILED to parse name%s", why);
    return false;
}

}  // namespace

const char* sync_GetStoreDirName(DWORD store) {
    return store < kSyncStoreCount ? kStores[store].dir : "???";
}
const char* sync_GetStoreExtension(DWORD store) {
    return store < kSyncStoreCount ? kStores[store].extension : "???";
}
const char* sync_GetStoreName(DWORD store) {
    return store < kSyncStoreCount ? kStores[store].name : "???";
}
BYTE sync_StoreDataType(DWORD store) {
    return store < kSyncStoreCount ? kStores[store].dataType : 0;
}

size_t sync_CopyName(WCHAR* destination, const WCHAR* source, size_t capacity) {
    if (capacity == 0) {
        return 0;
    }
    size_t n = 0;
    while (source != nullptr && n + 1 < capacity && source[n] != 0) {
        destination[n] = source[n];
        ++n;
    }
    destination[n] = 0;
    return n;
}

std::string sync_Narrow(const std::u16string& wide) {
    if (wide.empty()) {
        return {};
    }
    std::string out(wide.size() * 3 + 1, '\0');
    const int n = WideCharToMultiByte(65001, 0, reinterpret_cast<LPCWSTR>(wide.data()),
                                      static_cast<int>(wide.size()), out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::u16string sync_Widen(const char* narrow) {
    const size_t length = narrow ? strlen(narrow) : 0;
    if (length == 0) {
        return {};
    }
    std::u16string out(length, u'\0');
    const int n =
        MultiByteToWideChar(65001, 0, narrow, static_cast<int>(length),
                            reinterpret_cast<LPWSTR>(out.data()), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::u16string sync_ChangeLogName(DWORD store, const char* anchor) {
    return Telecom(store, std::string("/luid/") + anchor + ".log");
}
std::u16string sync_StoreInfoName(DWORD store) {
    return Telecom(store, "/info.log");
}
std::u16string sync_ChangeCounterName(DWORD store) {
    return Telecom(store, "/luid/cc.log");
}
std::u16string sync_WholeStoreName(DWORD store) {
    return sync_Widen(
        (std::string("telecom/") + sync_GetStoreName(store) + "." + sync_GetStoreExtension(store))
            .c_str());
}
std::u16string sync_ObjectName(DWORD store, const char* luid) {
    return Telecom(store, std::string("/luid/") + luid + "." + sync_GetStoreExtension(store));
}

bool sync_ParseName(const WCHAR* name, SyncParsedName* out) {
    *out = SyncParsedName{};
    if (name == nullptr || name[0] == 0) {
        SYNC_TRACE(1, "SYNC:  sync_ParseName Error -  Object name is empty");
        return false;
    }
    size_t units = 0;
    while (name[units] != 0 && units < kSyncNameChars) {
        ++units;
    }
    if (units == kSyncNameChars) {
        return Fail(" (too long)");
    }
    const std::string text = sync_Narrow(std::u16string(name, units));
    if (text == "telecom/devinfo.txt") {
        out->type = SYNC_REQ_DEVICE_INFO;
        return true;
    }
    if (text == "telecom/rtc.txt") {
        out->type = SYNC_REQ_RTC;
        return true;
    }
    if (text == "telecom/push.txt") {
        out->type = SYNC_REQ_SYNC_COMMAND;
        return true;
    }
    std::vector<std::string> parts;
    for (size_t start = 0; parts.size() < 6;) {
        const size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    if (parts[0] != "telecom" || parts.size() < 2) {
        return Fail("");
    }
    // The store part; message stores take two parts ("msg/in").
    std::string dir = parts[1];
    size_t next = 2;
    if (dir == "msg" && parts.size() > 2) {
        dir += "/" + parts[2];
        next = 3;
    }
    for (const WholeStore& whole : kWholeStores) {
        if (dir == whole.name) {
            out->store = whole.store;
            out->type = SYNC_REQ_OBJECT;
            return true;
        }
    }
    for (DWORD store = 0; store < kSyncStoreCount; ++store) {
        if (dir == kStores[store].dir) {
            out->store = store;
        }
    }
    if (out->store == kSyncNoStore) {
        return Fail(" (unknown store)");
    }
    if (parts.size() <= next) {
        return true;
    }
    if (parts[next] == "info.log") {
        out->type = SYNC_REQ_STORE_INFO;
        return true;
    }
    if (parts[next] != "luid") {
        return Fail("");
    }
    if (parts.size() <= next + 1) {
        return true;
    }
    const std::string& last = parts[next + 1];
    if (last == "cc.log") {
        out->type = SYNC_REQ_CHANGE_COUNTER;
        return true;
    }
    const size_t dot = last.find('.');
    if (dot == std::string::npos) {
        return true;
    }
    const std::string luid = last.substr(0, dot);
    const std::string extension = last.substr(dot + 1);
    if (!sync_IsValidLuid(luid.data(), luid.size())) {
        return Fail(" (bad LUID)");
    }
    if (extension == "log") {
        out->type = SYNC_REQ_CHANGE_LOG;
    } else if (extension == "vcf" || extension == "vcs" || extension == "vmg" ||
               extension == "vnt") {
        out->type = SYNC_REQ_OBJECT;
    } else {
        return Fail("");
    }
    memcpy(out->luid, luid.data(), luid.size());
    out->luid[luid.size()] = 0;
    return true;
}
