// The OSIF_ exports over the vdir stores. One lock guards the handle and object tables and the
// stores; ReadObjects calls its callback with the lock released.
#include "suite/Mirrane/osif.h"

#include "suite/Mirrane/pim_object.h"
#include "suite/Mirrane/vdir_store.h"
#include "suite/Mirrane/vobject.h"
#include "win32/codepage.h"
#include "win32/home.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using mirrane::Component;
using mirrane::VdirStore;

struct OpenStore {
    int type = OSIF_TYPE_NONE;
    std::shared_ptr<VdirStore> store;
    bool changeLogOpen = false;
    std::vector<std::string> ids;  // snapshot for GetFirstId/GetNextId
    size_t nextId = 0;
    std::vector<std::string> objects;  // snapshot for GetFirstObject/GetNextObject
    size_t nextObject = 0;
    std::vector<mirrane::ChangeEntry> changes;  // snapshot for CL_GetFirstEntry/GetNextEntry
    size_t nextChange = 0;
};

struct Body {
    int type;
    Component component;
};

std::mutex g_lock;
std::map<std::string, std::weak_ptr<VdirStore>> g_stores;  // by folder
std::map<uint16_t, OpenStore> g_handles;
uint16_t g_lastHandle = 0;
std::map<uint32_t, Body> g_bodies;
uint32_t g_lastBody = 0;

std::string PimRoot() { return MorvaneHomeDir() + "/pim"; }

std::string ToUtf8(const char16_t* text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.pop_back();
    return out;
}

std::u16string ToUtf16(const std::string& text) {
    if (text.empty()) return {};
    int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(std::max(chars, 0)), u'\0');
    if (chars > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), chars);
    return out;
}

// Copies at most room - 1 characters and a terminator.
void CopyOut(const std::u16string& text, char16_t* out, uint32_t room) {
    if (!out || room == 0) return;
    size_t count = std::min<size_t>(text.size(), room - 1);
    std::memcpy(out, text.data(), count * sizeof(char16_t));
    out[count] = u'\0';
}

void CopyText(const std::string& text, char* out, size_t size) {
    size_t count = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), count);
    out[count] = '\0';
}

OpenStore* Handle(uint16_t handle) {
    auto found = g_handles.find(handle);
    return found == g_handles.end() ? nullptr : &found->second;
}

const Body* BodyOf(const OSIF_OBJECT* object) {
    if (!object) return nullptr;
    const uint32_t key = object->body;  // a packed field: copied, never bound to a reference
    auto found = g_bodies.find(key);
    return found == g_bodies.end() ? nullptr : &found->second;
}

uint32_t NewBody(int type, Component component) {
    do {
        ++g_lastBody;
    } while (g_lastBody == 0 || g_bodies.count(g_lastBody));
    g_bodies.emplace(g_lastBody, Body{type, std::move(component)});
    return g_lastBody;
}

// The record of a parsed object: its key, its id in a store (empty for an object read from a
// file) and the version of its format ("2.1", "3.0", "1.0", "2.0"...).
void FillObject(OSIF_OBJECT* object, uint32_t body, const std::string& id) {
    std::memset(object, 0, sizeof *object);
    object->body = body;
    CopyText(id, object->luid, sizeof object->luid);
    if (const mirrane::Property* version = mirrane::FindProperty(g_bodies.at(body).component, "VERSION"))
        CopyText(version->value, object->version, sizeof object->version);
}

// Reads and parses one item of the store into an object record.
uint32_t LoadItem(OpenStore& open, const mirrane::Item& item, OSIF_OBJECT* object) {
    std::string text;
    if (uint32_t status = open.store->ReadText(item, text)) return status;
    std::vector<mirrane::ParsedComponent> parsed = mirrane::ParseComponents(text);
    Component component;
    if (!parsed.empty()) component = std::move(parsed.front().component);
    FillObject(object, NewBody(open.type, std::move(component)), item.id);
    return OSIF_OK;
}

uint32_t OpenTypeStore(int type, uint16_t* handle) {
    if (!handle) return OSIF_E_ARGUMENT;
    *handle = 0;
    const mirrane::StoreKind* kind = mirrane::StoreKindOf(type);
    if (!kind) return OSIF_E_ARGUMENT;
    std::string root = PimRoot();
    std::string key = root + "/" + kind->folder;
    std::shared_ptr<VdirStore> store = g_stores[key].lock();
    if (!store) {
        store = std::make_shared<VdirStore>(root, *kind);
        if (uint32_t status = store->Load()) return status;
        g_stores[key] = store;
    } else if (uint32_t status = store->Rescan()) {
        return status;
    }
    if (g_handles.size() >= 0xFFFE) return OSIF_E_FAILED;
    do {
        ++g_lastHandle;
    } while (g_lastHandle == 0 || g_handles.count(g_lastHandle));
    OpenStore open;
    open.type = type;
    open.store = std::move(store);
    g_handles.emplace(g_lastHandle, std::move(open));
    *handle = g_lastHandle;
    return OSIF_OK;
}

// The text of an object for the store of `type`: the object's own type must match it.
uint32_t TextForStore(const OpenStore& open, const OSIF_OBJECT* object, const std::string& uid,
                      std::string& text) {
    const Body* body = BodyOf(object);
    if (!body || body->component.name.empty()) return OSIF_E_ARGUMENT;
    if (mirrane::ObjectTypeOf(body->component) != open.type) return OSIF_E_ARGUMENT;
    Component component = body->component;
    mirrane::EnsureUid(component, uid);
    text = mirrane::Serialize(component);
    return OSIF_OK;
}

void FillAnchor(const VdirStore& store, OSIF_ANCHOR* anchor) {
    if (!anchor) return;
    std::memset(anchor, 0, sizeof *anchor);
    anchor->changeCounter = store.ChangeCounter();
    CopyText(store.LastStamp(), anchor->timeStamp, sizeof anchor->timeStamp);
}

void FillEntry(const mirrane::ChangeEntry& change, OSIF_CL_ENTRY* entry) {
    std::memset(entry, 0, sizeof *entry);
    entry->kind = change.kind;
    entry->changeCounter = change.counter;
    CopyText(change.stamp, entry->timeStamp, sizeof entry->timeStamp);
    CopyText(change.id, entry->id, sizeof entry->id);
}

std::string ValidId(const char* id) {
    if (!id) return {};
    size_t length = strnlen(id, OSIF_ID_SIZE);
    std::string text(id, length);
    return length < OSIF_ID_SIZE && VdirStore::IsValidId(text) ? text : std::string();
}

}  // namespace

extern "C" {

uint32_t OSIF_Open(int type, uint16_t* handle) {
    std::lock_guard lock(g_lock);
    return OpenTypeStore(type, handle);
}

uint32_t OSIF_OpenX(int type, int pimId, uint16_t* handle) {
    if (handle) *handle = 0;
    if (pimId != OSIF_PIM_VDIR) return OSIF_E_NO_PIM;
    std::lock_guard lock(g_lock);
    return OpenTypeStore(type, handle);
}

uint32_t OSIF_Close(uint16_t handle) {
    std::lock_guard lock(g_lock);
    return g_handles.erase(handle) ? OSIF_OK : OSIF_E_HANDLE;
}

uint32_t OSIF_CL_Open(uint16_t handle, const char* changeLogFolder) {
    std::lock_guard lock(g_lock);
    OpenStore* open = Handle(handle);
    if (!open) return OSIF_E_HANDLE;
    if (!changeLogFolder || !*changeLogFolder) return OSIF_E_ARGUMENT;
    if (uint32_t status = open->store->Rescan()) return status;
    open->changeLogOpen = true;
    return OSIF_OK;
}

uint32_t OSIF_CL_Close(uint16_t handle) {
    std::lock_guard lock(g_lock);
    OpenStore* open = Handle(handle);
    if (!open) return OSIF_E_HANDLE;
    open->changeLogOpen = false;
    open->changes.clear();
    return OSIF_OK;
}

uint32_t OSIF_CL_GetCurrentAnchor(uint16_t handle, OSIF_ANCHOR* anchor) {
    std::lock_guard lock(g_lock);
    OpenStore* open = Handle(handle);
    if (!open) return OSIF_E_HANDLE;
    if (!open->changeLogOpen) return OSIF_E_LOG_CLOSED;
    if (!anchor) return OSIF_E_ARGUMENT;
    if (uint32_t status = open->store->Rescan()) return status;
    FillAnchor(*open->store, anchor);
    return OSIF_OK;
}

uint32_t OSIF_CL_GetDatabaseId(uint16_t handle, char* databaseId) {
    std::lock_guard lock(g_lock);
    OpenStore* open = Handle(handle);
    if (!open) return OSIF_E_HANDLE;
    if (!open->changeLogOpen) return OSIF_E_LOG_CLOSED;
    if (!databaseId) return OSIF_E_ARGUMENT;
    CopyText(open->store->DatabaseId(), databaseId, OSIF_DATABASE_ID_SIZE);
    return OSIF_OK;
}

uint32_t OSIF_CL_GetFirstEntry(uint16_t handle, const OSIF_ANCHOR* anchor, OSIF_CL_ENTRY* entry) {
    std::lock_guard lock(g_lock);
    OpenStore* open = Handle(handle);
    if (!open) return OSIF_E_HANDLE;
    if (!open->changeLogOpen) return OSIF_E_LOG_CLOSED;
    if (!anchor || !entry) return OSIF_E_ARGUMENT;
    if (uint32_t status = open->store->Rescan()) return status;
    open->nextChange = 0;
    if (!open->store->ChangesAfter(anchor->changeCounter, open->changes))
        return OSIF_E_LOG_TOO_SHORT;
    if (open->changes.empty()) return OSIF_E_END_OF_LOG;
    FillEntry(open->changes[open->nextChange++], entry);
    return OSIF_OK;
}

uint32_t OSIF_CL_GetNextEntry(uint16_t handle, OSIF_CL_ENTRY* entry) {
    std::lock_guard lock(g_lock);
    OpenStore* open = Handle(handle);
    if (!open) return OSIF_E_HANDLE;
    if (!open->changeLogOpen) return OSIF_E_LOG_CLOSED;
    if (!entry) return OSIF_E_ARGUMENT;
    if (open->nextChange >= open->changes.size()) return OSIF_E_END_OF_LOG;
    FillEntry(open->changes[open->nextChange++], entry);
    return OSIF_OK;
}

uint32_t OSIF_GetFirstId(uint16_t handle, char* id) {
    std::lock_guard lock(g_lock);
    OpenStore* open = Handle(handle);
    if (!open) return OSIF_E_HANDLE;
    if (!id) return OSIF_E_ARGUMENT;
    if (uint32_t status = open->store->Rescan()) return status;
    open->ids.clear();
    for (const auto& [file, item] : open->store->Items()) open->ids.push_back(item.id);
    open->nextId = 0;
    if (open->ids.empty()) return OSIF_E_END;
    CopyText(open->ids[open->nextId++], id, OSIF_ID_SIZE);
    return OSIF_OK;
}

uint32_t OSIF_GetNextId(uint16_t handle, char* id) {
    std::lock_guard lock(g_lock);
    OpenStore* open = Handle(handle);
    if (!open) return OSIF_E_HANDLE;
    if (!id) return OSIF_E_ARGUMENT;
    if (open->nextId >= open->ids.size()) return OSIF_E_END;
    CopyText(open->ids[open->nextId++], id, OSIF_ID_SIZE);
    return OSIF_OK;
}

uint32_t OSIF_GetObjectCount(uint16_t handle, uint32_t* count) {
    std::lock_guard lock(g_lock);
    OpenStore* open = Handle(handle);
    if (!open) return OSIF_E_HANDLE;
    if (!count) return OSIF_E_ARGUMENT;
    if (uint32_t status = open->store->Rescan()) return status;
    *count = static_cast<uint32_t>(open->store->Items().size());
    return OSIF_OK;
}

uint32_t OSIF_GetNextObject(uint16_t handle, OSIF_OBJECT* object);

uint32_t OSIF_GetFirstObject(uint16_t handle, OSIF_OBJECT* object) {
    {
        std::lock_guard lock(g_lock);
        OpenStore* open = Handle(handle);
        if (!open) return OSIF_E_HANDLE;
        if (!object) return OSIF_E_ARGUMENT;
        if (uint32_t status = open->store->Rescan()) return status;
        open->objects.clear();
        for (const auto& [file, item] : open->store->Items()) open->objects.push_back(item.id);
        open->nextObject = 0;
    }
    return OSIF_GetNextObject(handle, object);
}

uint32_t OSIF_GetNextObject(uint16_t handle, OSIF_OBJECT* object) {
    std::lock_guard lock(g_lock);
    OpenStore* open = Handle(handle);
    if (!open) return OSIF_E_HANDLE;
    if (!object) return OSIF_E_ARGUMENT;
    // An item removed since the snapshot is passed over.
    while (open->nextObject < open->objects.size()) {
        const mirrane::Item* item = open->store->Find(open->objects[open->nextObject++]);
        if (item && LoadItem(*open, *item, object) == OSIF_OK) return OSIF_OK;
    }
    return OSIF_E_END;
}

uint32_t OSIF_GetObjectById(uint16_t handle, const char* id, OSIF_OBJECT* object) {
    std::lock_guard lock(g_lock);
    OpenStore* open = Handle(handle);
    if (!open) return OSIF_E_HANDLE;
    if (!object) return OSIF_E_ARGUMENT;
    std::string valid = ValidId(id);
    if (valid.empty()) return OSIF_E_BAD_ID;
    if (uint32_t status = open->store->Rescan()) return status;
    const mirrane::Item* item = open->store->Find(valid);
    if (!item) return OSIF_E_UNKNOWN_ID;
    return LoadItem(*open, *item, object);
}

uint32_t OSIF_ReadObjects(const char16_t* path, OSIF_READ_CALLBACK callback, void* context) {
    if (!path || !callback) return OSIF_E_ARGUMENT;
    std::string text;
    if (!mirrane::ReadWholeFile(ToUtf8(path), mirrane::ParseLimits().maxText, text))
        return OSIF_E_FAILED;
    struct Found {
        int type;
        OSIF_OBJECT object;
        uint32_t status;
    };
    std::vector<Found> found;
    {
        std::lock_guard lock(g_lock);
        for (mirrane::ParsedComponent& parsed : mirrane::ParseComponents(text)) {
            uint32_t status = parsed.status == mirrane::ParseStatus::Whole     ? OSIF_PARSE_OK
                              : parsed.status == mirrane::ParseStatus::Partial ? OSIF_PARSE_PARTIAL
                                                                               : OSIF_PARSE_UNPARSABLE;
            for (Component& one : mirrane::SplitEntries(std::move(parsed.component))) {
                int type = mirrane::ObjectTypeOf(one);
                Found entry{type, {}, status};
                FillObject(&entry.object, NewBody(type, std::move(one)), {});
                found.push_back(entry);
            }
        }
    }
    for (Found& entry : found) callback(entry.type, &entry.object, entry.status, context);
    return found.empty() ? OSIF_E_NONE_READ : OSIF_OK;
}

uint8_t OSIF_FindObject(uint16_t handle, const OSIF_OBJECT* object, char* id) {
    std::lock_guard lock(g_lock);
    OpenStore* open = Handle(handle);
    const Body* body = BodyOf(object);
    if (!open || !body || open->store->Rescan() != OSIF_OK) return 0;
    std::string uid = mirrane::ObjectUid(body->component);
    std::string name = mirrane::ObjectName(body->component);
    if (uid.empty() && name.empty()) return 0;
    // Only items added or changed since the last search are read again.
    open->store->KeyItems([&](const mirrane::Item& item, std::string& itemUid, std::string& itemName) {
        std::string text;
        if (open->store->ReadText(item, text) != OSIF_OK) return;
        std::vector<mirrane::ParsedComponent> parsed = mirrane::ParseComponents(text);
        if (parsed.empty()) return;
        itemUid = mirrane::ObjectUid(parsed.front().component);
        itemName = mirrane::ObjectName(parsed.front().component);
    });
    // Items the library stored carry a UID of its making, so an object without one is matched
    // by name alone.
    const mirrane::Item* same = uid.empty() ? open->store->FindByName(name) : open->store->FindByUid(uid);
    if (!same) return 0;
    if (id) CopyText(same->id, id, OSIF_ID_SIZE);
    return 1;
}

uint32_t OSIF_AddObject(uint16_t handle, const OSIF_OBJECT* object, char* id, OSIF_ANCHOR* anchor) {
    std::lock_guard lock(g_lock);
    OpenStore* open = Handle(handle);
    if (!open) return OSIF_E_HANDLE;
    if (open->store->Rescan() != OSIF_OK) return OSIF_E_FAILED;
    std::string newId = open->store->NewId();
    const Body* body = BodyOf(object);
    std::string uid = body ? mirrane::ObjectUid(body->component) : std::string();
    std::string text;
    if (uint32_t status = TextForStore(*open, object, uid.empty() ? newId : uid, text)) return status;
    if (uint32_t status = open->store->Add(newId, text)) return status;
    if (id) CopyText(newId, id, OSIF_ID_SIZE);
    FillAnchor(*open->store, anchor);
    return OSIF_OK;
}

uint32_t OSIF_ModifyObject(uint16_t handle, const char* id, const OSIF_OBJECT* object, OSIF_ANCHOR* anchor) {
    std::lock_guard lock(g_lock);
    OpenStore* open = Handle(handle);
    if (!open) return OSIF_E_HANDLE;
    std::string valid = ValidId(id);
    if (valid.empty()) return OSIF_E_BAD_ID;
    if (open->store->Rescan() != OSIF_OK) return OSIF_E_FAILED;
    if (!open->store->Find(valid)) return OSIF_E_UNKNOWN_ID;
    const Body* body = BodyOf(object);
    std::string uid = body ? mirrane::ObjectUid(body->component) : std::string();
    std::string text;
    if (uint32_t status = TextForStore(*open, object, uid.empty() ? valid : uid, text)) return status;
    if (uint32_t status = open->store->Modify(valid, text)) return status;
    FillAnchor(*open->store, anchor);
    return OSIF_OK;
}

uint32_t OSIF_DeleteObject(uint16_t handle, const char* id, OSIF_ANCHOR* anchor) {
    std::lock_guard lock(g_lock);
    OpenStore* open = Handle(handle);
    if (!open) return OSIF_E_HANDLE;
    std::string valid = ValidId(id);
    if (valid.empty()) return OSIF_E_BAD_ID;
    if (open->store->Rescan() != OSIF_OK) return OSIF_E_FAILED;
    if (uint32_t status = open->store->Remove(valid)) return status;
    FillAnchor(*open->store, anchor);
    return OSIF_OK;
}

uint32_t OSIF_WriteObject(int type, const OSIF_OBJECT* object, const char16_t* path, uint8_t newFile) {
    (void)type;
    if (!path) return OSIF_E_ARGUMENT;
    std::string text;
    {
        std::lock_guard lock(g_lock);
        const Body* body = BodyOf(object);
        if (!body || body->component.name.empty()) return OSIF_E_ARGUMENT;
        text = mirrane::Serialize(body->component);
    }
    std::FILE* file = std::fopen(ToUtf8(path).c_str(), newFile ? "wb" : "ab");
    if (!file) return OSIF_E_FAILED;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = std::fclose(file) == 0 && ok;
    return ok ? OSIF_OK : OSIF_E_FAILED;
}

uint32_t OSIF_FreeObject(int type, OSIF_OBJECT* object) {
    (void)type;
    if (!object) return OSIF_E_ARGUMENT;
    std::lock_guard lock(g_lock);
    const uint32_t key = object->body;
    g_bodies.erase(key);
    object->body = 0;
    return OSIF_OK;
}

uint32_t OSIF_GetObjectName(int type, const OSIF_OBJECT* object, char16_t* buffer, uint32_t capacity) {
    (void)type;
    std::u16string name;
    {
        std::lock_guard lock(g_lock);
        const Body* body = BodyOf(object);
        if (!body) return 0;
        name = ToUtf16(mirrane::ObjectName(body->component));
    }
    if (buffer) CopyOut(name, buffer, capacity);
    return static_cast<uint32_t>(name.size());
}

uint32_t OSIF_GetPropList(const OSIF_OBJECT* object, const char* name, uint32_t index, OSIF_PROP* property) {
    if (!name || !property) return OSIF_E_ARGUMENT;
    std::lock_guard lock(g_lock);
    const Body* body = BodyOf(object);
    if (!body) return OSIF_E_ARGUMENT;
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<const mirrane::Property*> all = mirrane::AllProperties(body->component);
    uint32_t seen = 0;
    for (uint32_t i = 0; i < all.size(); ++i) {
        if (all[i]->name != upper) continue;
        if (seen++ == index) {
            property->body = object->body;
            property->index = i;
            return OSIF_OK;
        }
    }
    return OSIF_E_END;
}

static const mirrane::Property* PropertyOf(const OSIF_PROP* property) {
    if (!property) return nullptr;
    const uint32_t key = property->body, index = property->index;
    auto found = g_bodies.find(key);
    if (found == g_bodies.end()) return nullptr;
    std::vector<const mirrane::Property*> all = mirrane::AllProperties(found->second.component);
    return index < all.size() ? all[index] : nullptr;
}

uint32_t OSIF_GetPropParam(const OSIF_PROP* property, uint32_t index, char16_t* text, uint32_t room) {
    std::lock_guard lock(g_lock);
    const mirrane::Property* found = PropertyOf(property);
    if (!found || !text || room == 0) return OSIF_E_ARGUMENT;
    if (index >= found->params.size()) return OSIF_E_END;
    CopyOut(ToUtf16(found->params[index]), text, room);
    return OSIF_OK;
}

uint32_t OSIF_GetProp(const OSIF_PROP* property, uint32_t component, char16_t* text, uint32_t room) {
    std::lock_guard lock(g_lock);
    const mirrane::Property* found = PropertyOf(property);
    if (!found || !text || room == 0) return OSIF_E_ARGUMENT;
    std::vector<std::string> parts = mirrane::ValueComponents(*found);
    if (component >= parts.size()) return OSIF_E_END;
    CopyOut(ToUtf16(parts[component]), text, room);
    return OSIF_OK;
}

const char* OSIF_CodeToString(uint32_t status) {
    switch (status) {
    case OSIF_OK: return "success";
    case OSIF_E_FAILED: return "the store could not be read or written";
    case OSIF_E_ARGUMENT: return "bad argument";
    case OSIF_E_HANDLE: return "the store is not open";
    case OSIF_E_END: return "no more objects";
    case OSIF_E_END_OF_LOG: return "no more changes";
    case OSIF_E_UNKNOWN_ID: return "no object has this id";
    case OSIF_E_NO_PIM: return "the PIM is not present";
    case OSIF_E_NONE_READ: return "the file holds no object";
    case OSIF_E_BAD_ID: return "bad object id";
    case OSIF_E_TOO_LARGE: return "too large";
    case OSIF_E_LOG_CLOSED: return "the change log is not open";
    case OSIF_E_BUFFER: return "buffer too small";
    case OSIF_E_LOG_TOO_SHORT: return "the change log does not reach back to the anchor";
    default: return "unknown status";
    }
}

uint8_t OSIF_IsPresent(int pimId) { return pimId == OSIF_PIM_VDIR ? 1 : 0; }

uint8_t OSIF_IsPimSupported(int type, int pimId) {
    return OSIF_IsPresent(pimId) && mirrane::StoreKindOf(type) ? 1 : 0;
}

uint8_t OSIF_IsSupported(uint16_t handle, int type) {
    std::lock_guard lock(g_lock);
    return Handle(handle) && mirrane::StoreKindOf(type) ? 1 : 0;
}

}  // extern "C"
