#include "obexapps/pim_if.h"

#include "config/cfg_iterator.h"
#include "config/pim_cfg.h"
#include "config/service_cfg.h"
#include "obexapps/bt_file.h"
#include "win32/codepage.h"
#include "win32/home.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Guards the use count, the handle cache and the function table; innermost: no OSIF_ call is
// made under it except the opens and closes of the cache itself.
std::mutex g_pimLock;
int g_useCount = 0;
OsifHandle g_stores[kPimIdCount][kPimTypesPerPim] = {};
OsifFunctions g_table{};  // filled on every store lookup, emptied by the last user
const OsifFunctions* g_testLibrary = nullptr;
BYTE g_defaultCard[sizeof(OsifObject)] = {};

const OsifFunctions* Source() { return g_testLibrary ? g_testLibrary : OsifLibrary(); }

// The 15 entries the wrappers use, copied from the library (null when it is missing).
void FillTable() {
    const OsifFunctions* source = Source();
    OsifFunctions table{};
    if (source) {
        table.Open = source->Open;
        table.OpenX = source->OpenX;
        table.Close = source->Close;
        table.GetObjectCount = source->GetObjectCount;
        table.ReadObjects = source->ReadObjects;
        table.FindObject = source->FindObject;
        table.ModifyObject = source->ModifyObject;
        table.AddObject = source->AddObject;
        table.GetObjectById = source->GetObjectById;
        table.GetFirstObject = source->GetFirstObject;
        table.GetNextObject = source->GetNextObject;
        table.WriteObject = source->WriteObject;
        table.CodeToString = source->CodeToString;
        table.GetObjectName = source->GetObjectName;
        table.FreeObject = source->FreeObject;
    }
    g_table = table;
}

// A copy of the table for a call made outside the lock.
OsifFunctions Table() {
    std::lock_guard lock(g_pimLock);
    return g_table;
}

void ReleaseStores() {
    for (auto& row : g_stores)
        for (OsifHandle& handle : row) {
            if (handle != 0 && g_table.Close) g_table.Close(handle);
            handle = 0;
        }
    g_table = OsifFunctions{};
}

bool ValidType(int type) { return type >= 0 && type < kPimTypesPerPim; }
bool ValidPim(int pimId) { return pimId >= 0 && pimId < kPimIdCount; }

}  // namespace

CPimIF::CPimIF(int pimId) : m_pimId(pimId) {
    std::lock_guard lock(g_pimLock);
    if (++g_useCount == 1) std::memset(g_defaultCard, 0, sizeof g_defaultCard);
}

CPimIF::~CPimIF() {
    std::lock_guard lock(g_pimLock);
    if (--g_useCount == 0) ReleaseStores();
}

void CPimIF::UseLibrary(const OsifFunctions* functions) {
    std::lock_guard lock(g_pimLock);
    g_testLibrary = functions;
}

OsifHandle CPimIF::GetStore(int type, int pimId) {
    std::lock_guard lock(g_pimLock);
    FillTable();
    if (type == kPimTypeNone || !ValidType(type) || !ValidPim(pimId)) return 0;
    OsifHandle& cached = g_stores[pimId][type];
    if (cached != 0) return cached;
    OsifHandle handle = 0;
    OsifStatus status = kPimNoStore;
    if (pimId != kPimIdDefault && g_table.OpenX)
        status = g_table.OpenX(type, pimId, &handle);
    else if (pimId == kPimIdDefault && g_table.Open)
        status = g_table.Open(type, &handle);
    m_lastStatus = static_cast<int32_t>(status);
    cached = status == kOsifOk ? handle : 0;
    return cached;
}

uint32_t CPimIF::GetObjectName(int type, const OsifObject* object, LPWSTR buffer,
                               uint32_t capacity) {
    GetStore(kPimTypeNone, m_pimId);
    OsifFunctions f = Table();
    return f.GetObjectName ? f.GetObjectName(type, object, buffer, capacity) : 0;
}

OsifStatus CPimIF::FreeObject(int type, OsifObject* object) {
    GetStore(kPimTypeNone, m_pimId);
    OsifFunctions f = Table();
    if (!f.FreeObject) return kPimNoStore;
    OsifStatus status = f.FreeObject(type, object);
    m_lastStatus = static_cast<int32_t>(status);
    return status;
}

OsifStatus CPimIF::ReadObjects(LPCWSTR path, OsifReadCallback callback, void* context) {
    GetStore(kPimTypeNone, m_pimId);
    OsifFunctions f = Table();
    if (!f.ReadObjects) return 3;
    OsifStatus status = f.ReadObjects(path, callback, context);
    m_lastStatus = static_cast<int32_t>(status);
    return status == kOsifOk ? 0 : 3;
}

OsifStatus CPimIF::GetObjectCount(int type, uint32_t* count) {
    OsifHandle handle = GetStore(type, m_pimId);
    OsifFunctions f = Table();
    if (handle == 0 || !f.GetObjectCount) return kPimNoStore;
    OsifStatus status = f.GetObjectCount(handle, count);
    m_lastStatus = static_cast<int32_t>(status);
    return status;
}

BOOLEAN CPimIF::FindObject(int type, const OsifObject* object, char* match) {
    OsifHandle handle = GetStore(type, m_pimId);
    OsifFunctions f = Table();
    if (handle == 0 || !f.FindObject) return FALSE;
    return f.FindObject(handle, object, match) ? TRUE : FALSE;
}

OsifStatus CPimIF::ModifyObject(int type, const char* match, const OsifObject* object,
                                uint32_t argument) {
    OsifHandle handle = GetStore(type, m_pimId);
    OsifFunctions f = Table();
    if (handle == 0 || !f.ModifyObject) return kPimNoStore;
    (void)argument;  // callers pass 0: no anchor is asked for
    OsifStatus status = f.ModifyObject(handle, match, object, nullptr);
    m_lastStatus = static_cast<int32_t>(status);
    return status;
}

OsifStatus CPimIF::AddObject(int type, const OsifObject* object, char* id, uint32_t argument) {
    OsifHandle handle = GetStore(type, m_pimId);
    OsifFunctions f = Table();
    if (handle == 0 || !f.AddObject) return kPimNoStore;
    (void)argument;  // callers pass 0: no anchor is asked for
    OsifStatus status = f.AddObject(handle, object, id, nullptr);
    m_lastStatus = static_cast<int32_t>(status);
    return status;
}

OsifStatus CPimIF::GetObjectById(int type, const char* id, OsifObject* object) {
    OsifHandle handle = GetStore(type, m_pimId);
    OsifFunctions f = Table();
    if (handle == 0 || !f.GetObjectById) return kPimNoStore;
    OsifStatus status = f.GetObjectById(handle, id, object);
    m_lastStatus = static_cast<int32_t>(status);
    return status;
}

OsifStatus CPimIF::GetFirstObject(int type, OsifObject* object) {
    OsifHandle handle = GetStore(type, m_pimId);
    OsifFunctions f = Table();
    if (handle == 0 || !f.GetFirstObject) return kPimNoStore;
    OsifStatus status = f.GetFirstObject(handle, object);
    m_lastStatus = static_cast<int32_t>(status);
    return status;
}

OsifStatus CPimIF::GetNextObject(int type, OsifObject* object) {
    OsifHandle handle = GetStore(type, m_pimId);
    OsifFunctions f = Table();
    if (handle == 0 || !f.GetNextObject) return kPimNoStore;
    OsifStatus status = f.GetNextObject(handle, object);
    m_lastStatus = static_cast<int32_t>(status);
    return status;
}

OsifStatus CPimIF::WriteObject(int type, const OsifObject* object, LPCWSTR path, BYTE flag) {
    OsifHandle handle = GetStore(type, m_pimId);
    OsifFunctions f = Table();
    if (handle == 0 || !f.WriteObject) return kPimNoStore;
    OsifStatus status = f.WriteObject(type, object, path, flag);
    m_lastStatus = static_cast<int32_t>(status);
    return status;
}

const char* CPimIF::CodeToString(OsifStatus status) {
    GetStore(kPimTypeNone, m_pimId);
    OsifFunctions f = Table();
    return f.CodeToString ? f.CodeToString(status) : "Error calling 'LoadAndOpen'";
}

BOOL CPimIF::IsPresent(int pimId) {
    if (pimId < 1 || pimId >= kPimIdCount) return FALSE;
    const OsifFunctions* f = Source();
    return f && f->IsPresent ? (f->IsPresent(pimId) & 0xFF) : FALSE;
}

BOOL CPimIF::IsSupported(int type, int pimId) {
    const OsifFunctions* f = Source();
    if (pimId != kPimIdDefault) {
        if (!IsPresent(pimId)) return FALSE;
        return f && f->IsPimSupported ? (f->IsPimSupported(type, pimId) & 0xFF) : FALSE;
    }
    OsifHandle handle = GetStore(type, kPimIdDefault);
    if (handle == 0 || !f || !f->IsSupported) return FALSE;
    return f->IsSupported(handle, type) & 0xFF;
}

int CPimIF::GetDefaultBusinessCard(LPWSTR path, const char* cardId) {
    if (!path) return kCardNoOutput;
    path[0] = 0;
    CBTOPPServiceCfg cfg;
    cfg.Read();
    const char* configured = cfg.m_defaultBusinessCard;
    if (!cardId && (configured[0] == 0 || std::strcmp(configured, "0") == 0)) return kCardNone;
    if (std::strncmp(configured, "FILE:", 5) == 0) {
        if (MultiByteToWideChar(CP_ACP, 0, configured + 5, -1, path, MAX_PATH) == 0) path[0] = 0;
        path[MAX_PATH - 1] = 0;
        return kCardMade;
    }
    const char* id = cardId ? cardId : configured;
    OsifHandle handle = GetStore(kPimTypeContacts, m_pimId);
    OsifFunctions f = Table();
    if (handle == 0 || !f.GetObjectById || !f.GetObjectName || !f.WriteObject) return kCardFailed;
    OsifObject* card = reinterpret_cast<OsifObject*>(g_defaultCard);
    OsifStatus status = f.GetObjectById(handle, id, card);
    m_lastStatus = static_cast<int32_t>(status);
    if (status == kOsifUnknownId) return kCardUnknownContact;
    if (status == kOsifBadId) return kCardNone;
    if (status != kOsifOk) return kCardFailed;
    uint32_t length = f.GetObjectName(kPimTypeContacts, card, nullptr, 0);
    std::vector<WCHAR> name(static_cast<size_t>(length) + 1, 0);
    f.GetObjectName(kPimTypeContacts, card, name.data(), length + 1);
    WCHAR folder[MAX_PATH] = {};
    GetTempFolderW(MAX_PATH, folder);
    size_t folderLength = BtWideLength(folder);
    WCHAR clean[MAX_PATH] = {};
    SanitizeFileNameW(name.data(), clean, MAX_PATH - folderLength);
    std::u16string file(folder);
    file += clean[0] ? std::u16string(clean) : std::u16string(u"default");
    file += u".vcf";
    if (file.size() >= MAX_PATH) return kCardFailed;
    status = f.WriteObject(kPimTypeContacts, card, file.c_str(), 1);
    m_lastStatus = static_cast<int32_t>(status);
    if (f.FreeObject) f.FreeObject(kPimTypeContacts, card);
    if (status != kOsifOk) return kCardFailed;
    BtWideCopy(path, file.c_str(), MAX_PATH);
    return kCardMade;
}

DWORD GetTempFolderW(DWORD capacity, LPWSTR buffer) {
    // A private folder of this instance: other users cannot plant or read its files.
    std::string folder = MorvaneHomeDir() + "/tmp";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    folder += "/";
    int chars = MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), -1, nullptr, 0);
    if (!buffer || chars <= 0 || static_cast<DWORD>(chars) > capacity) return static_cast<DWORD>(chars);
    MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), -1, buffer, chars);
    return static_cast<DWORD>(chars - 1);
}

void SanitizeFileNameW(LPCWSTR source, LPWSTR destination, size_t limit) {
    if (!source || !destination || limit == 0) return;
    static constexpr char16_t kForbidden[] = u"\\/:*?<>|\"";
    size_t out = 0;
    for (; *source && out + 1 < limit; ++source) {
        if (*source < 32 || std::char_traits<char16_t>::find(kForbidden, 9, *source)) continue;
        destination[out++] = *source;
    }
    destination[out] = 0;
}

int PimObjectTypeFromExtension(LPCWSTR fileName) {
    if (!fileName) return kPimTypeNone;
    std::u16string name(fileName);
    size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos) return kPimTypeNone;
    std::u16string extension = name.substr(dot + 1);
    if (extension == u"vcf" || extension == u"vcd") return kPimTypeContacts;
    if (extension == u"vcs" || extension == u"ics") return kPimTypeCalendar;
    if (extension == u"vnt") return kPimTypeNotes;
    if (extension == u"vmg") return kPimTypeMessages;
    return kPimTypeNone;
}

BOOL RefreshInstalledPims() {
    bool listed[kPimIdCount] = {};
    {
        CBTInstalledPimCfgIterator entries;
        char sub[kCfgPathSize];
        while (entries.Next(sub)) {
            CBTInstalledPimCfg entry(sub);
            if (entry.Read() == 0 && entry.m_index >= 0 && entry.m_index < kPimIdCount)
                listed[entry.m_index] = true;
        }
    }
    DeleteInstalledPims();
    BOOL changed = FALSE;
    CPimIF pim(kPimIdDefault);
    for (int id : {3, 4, 5}) {
        if (CPimIF::IsPresent(id)) {
            CBTInstalledPimCfg entry(std::to_string(id).c_str());
            entry.m_index = id;
            entry.m_businessCards = pim.IsSupported(kPimTypeContacts, id);
            entry.m_calendarItems = pim.IsSupported(kPimTypeCalendar, id);
            entry.m_notes = pim.IsSupported(kPimTypeNotes, id);
            entry.m_emailMessages = pim.IsSupported(kPimTypeMessages, id);
            std::snprintf(entry.m_name, sizeof entry.m_name, "PIM %d", id);
            entry.Write();
            if (!listed[id]) changed = TRUE;
        } else if (listed[id]) {
            changed = TRUE;
        }
    }
    return changed;
}
