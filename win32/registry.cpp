#include "win32/registry.h"

#include "win32/home.h"
#include "win32/registry_hive.h"

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using registry::Hive;
using registry::KeyId;
using registry::ValueRow;

// An open key: which hive, which key row, and the access it was opened with.
struct HKEY__ {
    int hive;
    KeyId id;
    REGSAM access;
};

namespace {

enum HiveIndex { kMachine = 0, kUser = 1 };

constexpr REGSAM GENERIC_READ = 0x80000000u;
constexpr REGSAM GENERIC_WRITE = 0x40000000u;
constexpr REGSAM GENERIC_ALL = 0x10000000u;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000u;
constexpr KeyId kClassesRoot = -1;  // resolved to Software\Classes inside each transaction

// Where the last enumeration through a handle stopped, so that asking for the next index costs
// one indexed step instead of skipping over all the entries before it. It holds only while the
// hive's generation stays the same: any write in between can shift the indexes.
struct EnumCursor {
    registry::Generation generation;
    KeyId key = 0;
    DWORD index = 0;
    std::string fold;  // subkeys: the folded name at index
    int64_t seq = 0;   // values: the sequence number at index
    bool valid = false;
};
struct HandleCursors {
    EnumCursor subkeys;
    EnumCursor values;
};

struct State {
    std::mutex mutex;
    std::unique_ptr<Hive> hives[2];
    std::unordered_set<HKEY__*> handles;
    std::unordered_map<HKEY, HandleCursors> cursors;
};

State& state() {
    static State* s = new State;  // never destroyed: handles may be closed during exit
    return *s;
}

Hive& HiveFor(int index) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto& hive = s.hives[index];
    if (!hive) {
        std::string file = MorvaneHomeDir() + (index == kMachine ? "/machine.db" : "/user.db");
        hive = std::make_unique<Hive>(std::move(file), index == kMachine);
    }
    return *hive;
}

// Where a handle points, as seen at the start of a call.
struct Target {
    int hive;
    KeyId id;
    REGSAM access;
};

LONG Resolve(HKEY key, Target& target) {
    constexpr REGSAM kAll = KEY_ALL_ACCESS;
    if (key == HKEY_LOCAL_MACHINE) {
        target = {kMachine, registry::kRootKey, kAll};
    } else if (key == HKEY_CURRENT_USER) {
        target = {kUser, registry::kRootKey, kAll};
    } else if (key == HKEY_CLASSES_ROOT) {
        target = {kMachine, kClassesRoot, kAll};
    } else {
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (key == nullptr || s.handles.count(key) == 0)
            return ERROR_INVALID_HANDLE;
        target = {key->hive, key->id, key->access};
    }
    return ERROR_SUCCESS;
}

REGSAM MapAccess(REGSAM access) {
    REGSAM mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (access & GENERIC_READ)
        mapped |= KEY_READ;
    if (access & GENERIC_WRITE)
        mapped |= KEY_WRITE;
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED))
        mapped |= KEY_ALL_ACCESS;
    return mapped;
}

HKEY NewHandle(int hive, KeyId id, REGSAM access) {
    auto* handle = new HKEY__{hive, id, MapAccess(access)};
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.handles.insert(handle);
    return handle;
}

// Splits "A\B\C" into its names. A trailing backslash is ignored; a leading one or an empty name
// in the middle is a bad path.
LONG SplitPath(LPCSTR subKey, std::vector<std::string_view>& parts) {
    parts.clear();
    if (subKey == nullptr || subKey[0] == '\0')
        return ERROR_SUCCESS;
    std::string_view path(subKey);
    if (path.front() == '\\')
        return ERROR_BAD_PATHNAME;
    if (path.back() == '\\')
        path.remove_suffix(1);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view name = path.substr(start, end - start);
        if (name.empty())
            return ERROR_BAD_PATHNAME;
        if (name.size() > kMaxRegKeyNameLength)
            return ERROR_INVALID_PARAMETER;
        parts.push_back(name);
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

// Inside a transaction: the key row a target names, or the error a caller sees.
LONG Locate(Hive& hive, const Target& target, KeyId& id) {
    if (target.id == kClassesRoot) {
        KeyId software = 0;
        if (LONG e = hive.FindChild(registry::kRootKey, "Software", software))
            return e;
        if (software == 0)
            return ERROR_FILE_NOT_FOUND;
        if (LONG e = hive.FindChild(software, "Classes", id))
            return e;
        return id == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    }
    bool exists = false;
    if (LONG e = hive.KeyExists(target.id, exists))
        return e;
    id = target.id;
    return exists ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Inside a transaction: follows `parts` down from `from`; 2 when a name is missing.
LONG Walk(Hive& hive, KeyId from, const std::vector<std::string_view>& parts, KeyId& id) {
    id = from;
    for (std::string_view name : parts) {
        KeyId child = 0;
        if (LONG e = hive.FindChild(id, name, child))
            return e;
        if (child == 0)
            return ERROR_FILE_NOT_FOUND;
        id = child;
    }
    return ERROR_SUCCESS;
}

// The key a call names: the handle resolved and the path below it split.
struct NamedKey {
    Target target;
    std::vector<std::string_view> parts;
};
LONG ResolveNamed(HKEY key, LPCSTR subKey, NamedKey& named) {
    if (LONG e = Resolve(key, named.target))
        return e;
    return SplitPath(subKey, named.parts);
}
// Inside a hive transaction: the id of the named key, which must exist.
LONG FindNamed(Hive& hive, const NamedKey& named, KeyId& id) {
    KeyId base = 0;
    if (LONG e = Locate(hive, named.target, base))
        return e;
    return Walk(hive, base, named.parts, id);
}

EnumCursor LoadCursor(HKEY key, EnumCursor HandleCursors::*which) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.cursors.find(key);
    return it != s.cursors.end() ? it->second.*which : EnumCursor{};
}

void SaveCursor(HKEY key, EnumCursor HandleCursors::*which, EnumCursor cursor) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.cursors[key].*which = std::move(cursor);
}

// Whether a cursor can answer for `index` of key `id`: the same entry again, or the next one.
bool CursorServes(const EnumCursor& cursor, const registry::Generation& generation, KeyId id,
                  DWORD index) {
    return cursor.valid && cursor.generation == generation && cursor.key == id &&
           (index == cursor.index || index == cursor.index + 1);
}

bool ValueNameTooLong(LPCSTR name) {
    return name != nullptr && std::strlen(name) > kMaxRegValueNameLength;
}

std::string_view ValueName(LPCSTR name) {
    return name != nullptr ? name : "";
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    NamedKey named;
    if (LONG e = ResolveNamed(key, subKey, named))
        return e;
    Hive& hive = HiveFor(named.target.hive);
    KeyId found = 0;
    if (LONG e = hive.Run(false, [&] { return FindNamed(hive, named, found); }))
        return e;
    *result = NewHandle(named.target.hive, found, access);
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access,
                     LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    NamedKey named;
    if (LONG e = ResolveNamed(key, subKey, named))
        return e;
    const Target& target = named.target;
    const auto& parts = named.parts;
    Hive& hive = HiveFor(target.hive);
    KeyId id = 0;
    bool created = false;
    if (parts.size() > kMaxRegKeyDepth)
        return ERROR_INVALID_PARAMETER;
    LONG e = hive.Run(true, [&]() -> LONG {
        created = false;
        if (LONG err = Locate(hive, target, id))
            return err;
        for (size_t i = 0; i < parts.size(); ++i) {
            KeyId child = 0;
            if (LONG err = hive.FindChild(id, parts[i], child))
                return err;
            if (child == 0) {
                if ((target.access & KEY_CREATE_SUB_KEY) == 0)
                    return ERROR_ACCESS_DENIED;
                // The first key to be made: the deepest one must stay within the limit. The
                // check comes before any insert, so a refused call leaves nothing behind.
                if (!created) {
                    int64_t depth = 0;
                    if (LONG err = hive.Depth(id, depth))
                        return err;
                    if (depth + static_cast<int64_t>(parts.size() - i) > kMaxRegKeyDepth)
                        return ERROR_INVALID_PARAMETER;
                }
                if (LONG err = hive.InsertChild(id, parts[i], child))
                    return err;
                created = true;
            } else {
                created = false;
            }
            id = child;
        }
        return ERROR_SUCCESS;
    });
    if (e != ERROR_SUCCESS)
        return e;
    *result = NewHandle(target.hive, id, access);
    if (disposition != nullptr)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (key == nullptr || s.handles.erase(key) == 0)
            return ERROR_INVALID_HANDLE;
        s.cursors.erase(key);
    }
    delete key;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    if (data != nullptr && dataSize == nullptr)
        return ERROR_INVALID_PARAMETER;
    Target target;
    if (LONG e = Resolve(key, target))
        return e;
    if ((target.access & KEY_QUERY_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    Hive& hive = HiveFor(target.hive);
    ValueRow row;
    LONG e = hive.Run(false, [&]() -> LONG {
        KeyId id = 0;
        if (LONG err = Locate(hive, target, id))
            return err;
        bool found = false;
        if (LONG err = hive.FindValue(id, ValueName(valueName), found, row))
            return err;
        return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (e != ERROR_SUCCESS)
        return e;
    auto size = static_cast<DWORD>(row.data.size());
    if (type != nullptr)
        *type = row.type;
    if (data == nullptr) {
        if (dataSize != nullptr)
            *dataSize = size;
        return ERROR_SUCCESS;
    }
    if (*dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    if (size != 0)
        std::memcpy(data, row.data.data(), size);
    *dataSize = size;
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
    if (data == nullptr && dataSize != 0)
        return ERROR_NOACCESS;
    if (ValueNameTooLong(valueName))
        return ERROR_INVALID_PARAMETER;
    Target target;
    if (LONG e = Resolve(key, target))
        return e;
    if ((target.access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    Hive& hive = HiveFor(target.hive);
    return hive.Run(true, [&]() -> LONG {
        KeyId id = 0;
        if (LONG err = Locate(hive, target, id))
            return err;
        return hive.SetValue(id, ValueName(valueName), type, data, dataSize);
    });
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    Target target;
    if (LONG e = Resolve(key, target))
        return e;
    if ((target.access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    Hive& hive = HiveFor(target.hive);
    return hive.Run(true, [&]() -> LONG {
        KeyId id = 0;
        if (LONG err = Locate(hive, target, id))
            return err;
        bool found = false;
        if (LONG err = hive.DeleteValue(id, ValueName(valueName), found))
            return err;
        return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (subKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    NamedKey named;
    if (LONG e = ResolveNamed(key, subKey, named))
        return e;
    Hive& hive = HiveFor(named.target.hive);
    return hive.Run(true, [&]() -> LONG {
        KeyId victim = 0;
        if (LONG err = FindNamed(hive, named, victim))
            return err;
        if (victim == registry::kRootKey)
            return ERROR_ACCESS_DENIED;
        int64_t children = 0, longest = 0;
        if (LONG err = hive.ChildStats(victim, children, longest))
            return err;
        if (children != 0)
            return ERROR_ACCESS_DENIED;
        return hive.DeleteKeyRow(victim);
    });
}

LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) {
    NamedKey named;
    if (LONG e = ResolveNamed(key, subKey, named))
        return e;
    if (named.parts.empty() && (named.target.access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    Hive& hive = HiveFor(named.target.hive);
    return hive.Run(true, [&]() -> LONG {
        KeyId victim = 0;
        if (LONG err = FindNamed(hive, named, victim))
            return err;
        return hive.DeleteSubtree(victim, !named.parts.empty());
    });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPSTR keyClass,
                   LPDWORD classLength, PFILETIME lastWriteTime) {
    if (name == nullptr || nameLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    Target target;
    if (LONG e = Resolve(key, target))
        return e;
    if ((target.access & KEY_ENUMERATE_SUB_KEYS) == 0)
        return ERROR_ACCESS_DENIED;
    Hive& hive = HiveFor(target.hive);
    std::string found;
    LONG e = hive.Run(false, [&]() -> LONG {
        const registry::Generation generation = hive.CurrentGeneration();
        KeyId id = 0;
        if (LONG err = Locate(hive, target, id))
            return err;
        EnumCursor cursor = LoadCursor(key, &HandleCursors::subkeys);
        LONG err;
        if (CursorServes(cursor, generation, id, index))
            err = hive.ChildFrom(id, cursor.fold, cursor.index == index, found);
        else
            err = hive.ChildAt(id, index, found);
        if (err != ERROR_SUCCESS)
            return err;
        if (found.empty())
            return ERROR_NO_MORE_ITEMS;
        SaveCursor(key, &HandleCursors::subkeys,
                   EnumCursor{generation, id, index, registry::FoldName(found), 0, true});
        return ERROR_SUCCESS;
    });
    if (e != ERROR_SUCCESS)
        return e;
    if (*nameLength <= found.size())
        return ERROR_MORE_DATA;
    std::memcpy(name, found.c_str(), found.size() + 1);
    *nameLength = static_cast<DWORD>(found.size());
    if (keyClass != nullptr && classLength != nullptr && *classLength > 0)
        keyClass[0] = '\0';
    if (classLength != nullptr)
        *classLength = 0;
    if (lastWriteTime != nullptr)
        *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameLength, LPDWORD,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (valueName == nullptr || valueNameLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (data != nullptr && dataSize == nullptr)
        return ERROR_INVALID_PARAMETER;
    Target target;
    if (LONG e = Resolve(key, target))
        return e;
    if ((target.access & KEY_QUERY_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    Hive& hive = HiveFor(target.hive);
    ValueRow row;
    LONG e = hive.Run(false, [&]() -> LONG {
        const registry::Generation generation = hive.CurrentGeneration();
        KeyId id = 0;
        if (LONG err = Locate(hive, target, id))
            return err;
        EnumCursor cursor = LoadCursor(key, &HandleCursors::values);
        bool found = false;
        LONG err;
        if (CursorServes(cursor, generation, id, index))
            err = hive.ValueFrom(id, cursor.seq + (cursor.index == index ? 0 : 1), found, row);
        else
            err = hive.ValueAt(id, index, found, row);
        if (err != ERROR_SUCCESS)
            return err;
        if (!found)
            return ERROR_NO_MORE_ITEMS;
        SaveCursor(key, &HandleCursors::values,
                   EnumCursor{generation, id, index, {}, row.seq, true});
        return ERROR_SUCCESS;
    });
    if (e != ERROR_SUCCESS)
        return e;
    auto size = static_cast<DWORD>(row.data.size());
    if (*valueNameLength <= row.name.size())
        return ERROR_MORE_DATA;
    if (data != nullptr && *dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    std::memcpy(valueName, row.name.c_str(), row.name.size() + 1);
    *valueNameLength = static_cast<DWORD>(row.name.size());
    if (type != nullptr)
        *type = row.type;
    if (data != nullptr && size != 0)
        std::memcpy(data, row.data.data(), size);
    if (dataSize != nullptr)
        *dataSize = size;
    return ERROR_SUCCESS;
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classLength, LPDWORD, LPDWORD subKeys,
                      LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                      LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                      LPDWORD securityDescriptorSize, PFILETIME lastWriteTime) {
    Target target;
    if (LONG e = Resolve(key, target))
        return e;
    if ((target.access & KEY_QUERY_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    Hive& hive = HiveFor(target.hive);
    int64_t keyCount = 0, keyMax = 0, valueCount = 0, nameMax = 0, dataMax = 0;
    LONG e = hive.Run(false, [&]() -> LONG {
        KeyId id = 0;
        if (LONG err = Locate(hive, target, id))
            return err;
        if (LONG err = hive.ChildStats(id, keyCount, keyMax))
            return err;
        return hive.ValueStats(id, valueCount, nameMax, dataMax);
    });
    if (e != ERROR_SUCCESS)
        return e;
    if (keyClass != nullptr && classLength != nullptr && *classLength > 0)
        keyClass[0] = '\0';
    if (classLength != nullptr)
        *classLength = 0;
    if (subKeys != nullptr)
        *subKeys = static_cast<DWORD>(keyCount);
    if (maxSubKeyLength != nullptr)
        *maxSubKeyLength = static_cast<DWORD>(keyMax);
    if (maxClassLength != nullptr)
        *maxClassLength = 0;
    if (values != nullptr)
        *values = static_cast<DWORD>(valueCount);
    if (maxValueNameLength != nullptr)
        *maxValueNameLength = static_cast<DWORD>(nameMax);
    if (maxValueLength != nullptr)
        *maxValueLength = static_cast<DWORD>(dataMax);
    if (securityDescriptorSize != nullptr)
        *securityDescriptorSize = 0;
    if (lastWriteTime != nullptr)
        *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LONG RegRunAtomically(const std::function<LONG()>& body) {
    Hive* hives[] = {&HiveFor(kMachine), &HiveFor(kUser)};
    for (Hive* hive : hives)
        hive->BeginBatch();
    LONG result = body();
    for (Hive* hive : hives) {
        LONG e = hive->EndBatch(result == ERROR_SUCCESS);
        if (result == ERROR_SUCCESS)
            result = e;
    }
    return result;
}

void RegResetCachedState() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (auto& hive : s.hives)
        hive.reset();
    s.cursors.clear();
}
