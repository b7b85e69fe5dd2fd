// SDP searches of a peer: the start request, the search table, one reader thread per search
// that waits for the search's end, and the copy of the driver's records into the caller's
// discovery database under the database lock.
#include "stack/btm/btm_requests.h"
#include "stack/driver/driver_channel.h"
#include "stack/sdp/sdp_db_alloc.h"
#include "stack/sdp/sdp_disc_db.h"
#include "drivers/interface/sdp_records.h"
#include "stack/sdp/sdp_search_table.h"
#include "stack/sdp/sdp_trace.h"
#include "win32/windows.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr WORD kSearchSlots = 4;
constexpr WORD kStatusNotYet = 0x1000;
// Every record takes at least this much storage, so that a record re-read later fits in place.
constexpr DWORD kRecordMinSpace = 512;
constexpr int kMaxDepth = 5;
constexpr size_t kMaxServiceName = 100;
// A driver that keeps handing out records (duplicates re-use their space) cannot hold a reader
// in its copy for ever.
constexpr int kMaxRecordReads = 4096;

struct SearchSlot {
    bool inUse = false;
    SdpSearchCallback callback = nullptr;
    SdpDiscoveryDb* db = nullptr;
    BYTE peer[6] = {};
    uint64_t generation = 0;  // tells a search from a newer one on the same index
};

// Guards the slots' fields; never held while calling out.
std::mutex g_slotsLock;
std::array<SearchSlot, kSearchSlots> g_slots;
uint64_t g_generations = 0;

// The database lock: the connection manager's lock once it sets its hooks.
std::recursive_mutex g_defaultDbLock;
void DefaultEnter() {
    g_defaultDbLock.lock();
}
void DefaultLeave() {
    g_defaultDbLock.unlock();
}
std::mutex g_hooksLock;
void (*g_dbEnter)() = DefaultEnter;
void (*g_dbLeave)() = DefaultLeave;

class DbLock {
  public:
    DbLock() {
        {
            std::lock_guard lock(g_hooksLock);
            enter_ = g_dbEnter;
            leave_ = g_dbLeave;
        }
        enter_();
    }
    ~DbLock() { leave_(); }
    DbLock(const DbLock&) = delete;
    DbLock& operator=(const DbLock&) = delete;

  private:
    void (*enter_)();
    void (*leave_)();
};

// Reader threads: owned here, joined when found finished or at the stack stop.
struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};
std::mutex g_readersLock;
// Never destroyed: a reader still running when the process ends must not end it through the
// destructor of a joinable thread.
std::vector<Reader>& g_readers = *new std::vector<Reader>;

void JoinOrDetach(std::thread& t) {
    if (!t.joinable())
        return;
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
}

void ReapFinishedReaders() {
    std::vector<Reader> finished;
    {
        std::lock_guard lock(g_readersLock);
        for (auto it = g_readers.begin(); it != g_readers.end();) {
            if (it->done->load()) {
                finished.push_back(std::move(*it));
                it = g_readers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& r : finished)
        JoinOrDetach(r.thread);
}

WORD ReplyStatus(const SdpReply& reply) {
    return reply.status;
}

// ---- Copying records ------------------------------------------------------------------------

bool sdp_read_attributes(SdpDbArena& arena, SdpDiscRecord* record, DWORD handle,
                         SdpDiscAttr* parent, int depth) {
    if (depth > kMaxDepth) {
        SDP_TRACE(1, "SDP app_sdp_if- attr nesting too deep: %d", depth);
        return false;
    }
    while (handle != 0) {
        SdpReply reply{};
        DWORD returned = 0;
        if (!BtStack_SharedIoctl(IOCTL_SDP_READ_ATTRIBUTE, &handle, sizeof handle, &reply,
                                 sizeof reply, &returned)) {
            SDP_TRACE(1, "SDP_IF - Read Attr IOCtl failed, Code: %d", BtStack_LastError());
            return false;
        }
        if (returned == 0 || ReplyStatus(reply) != 0) {
            SDP_TRACE(1, "SDP_IF - Read Attr failed, Code: %d", ReplyStatus(reply));
            return false;
        }
        SdpReadAttrReplyHead head;
        if (returned < sizeof head || returned > sizeof reply) {
            SDP_TRACE(1, "SDP_IF - Read Attr reply of %u bytes", static_cast<unsigned>(returned));
            return false;
        }
        std::memcpy(&head, &reply, sizeof head);
        const BYTE* value = reinterpret_cast<const BYTE*>(&reply) + sizeof head;
        const DWORD carried = returned - sizeof head;
        const BYTE type = static_cast<BYTE>(head.typeSize >> 12);
        const bool list = type == SDP_DE_SEQUENCE || type == SDP_DE_ALTERNATIVE;
        const DWORD size = head.typeSize & 0x0FFFu;
        DWORD child = 0;
        if (list) {
            if (carried < sizeof child) {
                SDP_TRACE(1, "SDP_IF - Read Attr reply without its list, attr: 0x%x", head.attrId);
                return false;
            }
            std::memcpy(&child, value, sizeof child);
            if (child != 0 && depth + 1 > kMaxDepth) {
                SDP_TRACE(1, "SDP app_sdp_if- attr nesting too deep: %d", depth + 1);
                return false;
            }
        } else if (size > carried) {
            // The size word claims more than the reply holds: nothing is copied from beyond it.
            SDP_TRACE(1, "SDP_IF - Read Attr size %u beyond the %u bytes carried, attr: 0x%x",
                      static_cast<unsigned>(size), static_cast<unsigned>(carried), head.attrId);
            return false;
        }
        if (arena.freeSpace < SdpDbNodeRoom(head.typeSize)) {
            SDP_TRACE(2, "SDP - DB full 2");
            return false;
        }
        SdpDiscAttr* node =
            SdpDbAddNode(arena, record, parent, head.attrId, head.typeSize, list ? nullptr : value);
        if (!node)
            return false;
        if (list && !sdp_read_attributes(arena, record, child, node, depth + 1))
            return false;
        handle = head.next;
    }
    return true;
}

// The first element of the record's service class id list, when it is a UUID.
const SdpDiscAttr* FirstClass(const SdpDiscRecord* record) {
    const SdpDiscAttr* list = SDP_DbFindAttribute(record, SDP_ATTR_SERVICE_CLASS_ID_LIST);
    if (!list || list->Type() != SDP_DE_SEQUENCE)
        return nullptr;
    const SdpDiscAttr* first = list->FirstChild();
    return first && first->Type() == SDP_DE_UUID ? first : nullptr;
}

// The record's service name, cut to `limit` bytes; empty when absent.
std::pair<const BYTE*, size_t> ServiceName(const SdpDiscRecord* record, size_t limit) {
    const SdpDiscAttr* name = SDP_DbFindAttribute(record, SDP_ATTR_SERVICE_NAME);
    if (!name || name->IsList())
        return {nullptr, 0};
    return {name->ValueBytes(), std::min<size_t>(name->Size(), limit)};
}

const SdpDiscAttr* RecordHandleAttr(const SdpDiscRecord* record) {
    const SdpDiscAttr* a = SDP_DbFindAttribute(record, SDP_ATTR_RECORD_HANDLE);
    return a && a->Type() == SDP_DE_UINT && a->Size() == 4 ? a : nullptr;
}

void Unlink(SdpDiscoveryDb* db, const SdpDiscRecord* record) {
    SdpDbLink<SdpDiscRecord>* link = &db->firstRecord;
    while (SdpDiscRecord* r = link->get()) {
        if (r == record) {
            link->set(record->next.get());
            return;
        }
        link = &r->next;
    }
}

// A search may hand out one record more than once; the database keeps the newest copy. The new
// record is the last of the list; `before` is where storage stood before it was taken.
bool sdp_replace_duplicate(SdpDiscoveryDb* db, const SdpDbArena& before, SdpDbArena& arena,
                           SdpDiscRecord* added, DWORD firstAttrHandle) {
    const SdpDiscAttr* handleAttr = RecordHandleAttr(added);
    if (!handleAttr)
        return true;
    const uint32_t handle = handleAttr->Number();
    SdpDiscRecord* old = nullptr;
    for (SdpDiscRecord* r = db->firstRecord.get(); r && r != added; r = r->next.get()) {
        const SdpDiscAttr* h = RecordHandleAttr(r);
        if (h && h->Number() == handle) {
            old = r;
            break;
        }
    }
    if (!old) {
        const SdpDiscAttr* key = FirstClass(added);
        if (!key)
            return true;
        SdpUuid keyUuid{};
        keyUuid.len = key->Size();
        std::memcpy(keyUuid.value, key->value.bytes, std::min<size_t>(key->Size(), 16));
        const auto [name, nameLen] = ServiceName(added, kMaxServiceName);
        for (SdpDiscRecord* r = db->firstRecord.get(); r && r != added; r = r->next.get()) {
            const SdpDiscAttr* cls = FirstClass(r);
            if (!cls || !SdpUuidMatches(&keyUuid, cls))
                continue;
            const auto [oldName, oldLen] = ServiceName(r, SIZE_MAX);
            if (oldLen == nameLen && (nameLen == 0 || std::memcmp(oldName, name, nameLen) == 0)) {
                old = r;
                break;
            }
        }
    }
    if (!old)
        return true;
    const DWORD newSize = before.freeSpace - arena.freeSpace;
    const BYTE* oldBase = reinterpret_cast<const BYTE*>(old);
    const BYTE* following = reinterpret_cast<const BYTE*>(old->next.get());
    const DWORD oldSize = following > oldBase ? static_cast<DWORD>(following - oldBase) : 0;
    if (newSize > oldSize) {
        Unlink(db, old);
        SDP_TRACE(5,
                  "Got duplicate that doesn't fit, removed old record. Old Size: %d, New size: %d",
                  static_cast<int>(oldSize), static_cast<int>(newSize));
        return true;
    }
    BYTE* oldBytes = reinterpret_cast<BYTE*>(old);
    std::memset(oldBytes + sizeof(SdpDiscRecord), 0, oldSize - sizeof(SdpDiscRecord));
    old->firstAttr.set(nullptr);
    SdpDbArena work{oldBytes + sizeof(SdpDiscRecord), oldSize - DWORD{sizeof(SdpDiscRecord)}};
    if (!sdp_read_attributes(work, old, firstAttrHandle, nullptr, 0))
        return false;
    Unlink(db, added);
    std::memset(before.freePtr, 0, newSize);
    arena = before;
    SDP_TRACE(5, "Got duplicate that fit, replaced old record. Handle: 0x%x", handle);
    return true;
}

bool sdp_read_records(WORD index, SdpDiscoveryDb* db, const BYTE* peer) {
    SdpDbArena arena = SdpDbArenaOf(db);
    struct Store {
        SdpDiscoveryDb* db;
        SdpDbArena& arena;
        ~Store() { SdpDbStoreArena(db, arena); }
    } store{db, arena};
    DWORD previous = 0;
    for (int reads = 0;; ++reads) {
        if (reads == kMaxRecordReads) {
            SDP_TRACE(1, "SDP_IF - Read Rec failed, Code: %d", kMaxRecordReads);
            return false;
        }
        SdpReadRecordRequest request{index, previous};
        SdpReply reply{};
        DWORD returned = 0;
        if (!BtStack_SharedIoctl(IOCTL_SDP_READ_RECORD, &request, sizeof request, &reply,
                                 sizeof reply, &returned)) {
            SDP_TRACE(1, "SDP_IF - Read Rec IOCtl failed, Code: %d", BtStack_LastError());
            return false;
        }
        SdpReadRecordReply rec{};
        if (returned == 0 || ReplyStatus(reply) != 0 || returned < sizeof rec) {
            SDP_TRACE(1, "SDP_IF - Read Rec failed, Code: %d", ReplyStatus(reply));
            return false;
        }
        std::memcpy(&rec, &reply, sizeof rec);
        if (rec.record == 0)
            return true;
        previous = rec.record;
        if (rec.firstAttr == 0)
            continue;
        const SdpDbArena before = arena;
        if (arena.freeSpace < kRecordMinSpace) {
            SDP_TRACE(2, "SDP - DB full 0");
            return false;
        }
        const SdpDbArena reserved{arena.freePtr + kRecordMinSpace,
                                  arena.freeSpace - kRecordMinSpace};
        SdpDiscRecord* record = SdpDbAddRecord(db, arena, peer);
        if (!record) {
            SDP_TRACE(2, "SDP - DB full 1");
            return false;
        }
        if (!sdp_read_attributes(arena, record, rec.firstAttr, nullptr, 0))
            return false;
        if (arena.freeSpace > reserved.freeSpace)
            arena = reserved;
        if (!sdp_replace_duplicate(db, before, arena, record, rec.firstAttr))
            return false;
    }
}

// ---- The reader ------------------------------------------------------------------------------

// The end of the search on `index`: its records copied (status 0 or 0xFFF4), its slot freed, its
// callback called outside the database lock.
void HandleEnd(WORD index, WORD status) {
    if (index >= kSearchSlots)
        return;
    SdpSearchCallback callback = nullptr;
    {
        DbLock lock;
        SearchSlot slot;
        {
            std::lock_guard slots(g_slotsLock);
            if (!g_slots[index].inUse)
                return;
            slot = g_slots[index];
        }
        if ((status == SDP_SEARCH_OK || status == SDP_SEARCH_PARTIAL) && slot.db) {
            if (!sdp_read_records(index, slot.db, slot.peer)) {
                status = SDP_SEARCH_COPY_FAILED;
                slot.db->firstRecord.set(nullptr);
            }
        }
        std::lock_guard slots(g_slotsLock);
        SearchSlot& now = g_slots[index];
        if (!now.inUse || now.generation != slot.generation)
            return;  // displaced meanwhile: its callback has had 0xFFF3
        callback = now.callback;
        now = SearchSlot{};
    }
    if (callback)
        callback(status);
}

void sdp_read_thread(WORD index, std::shared_ptr<std::atomic<bool>> done) {
    HANDLE driver = BtStack_OpenDriver();
    if (driver == INVALID_HANDLE_VALUE) {
        BtTrace(kTraceTypeLine, "Unable to open Zorian device...");
        done->store(true);
        return;
    }
    BtStack_ReadDriverVersion(driver);
    SDP_TRACE(4, "SDP_IF - Read Thread Started");
    while (!BtStack_IsStopped()) {
        MSG probe;
        PeekMessageA(&probe, nullptr, 0, 0, PM_NOREMOVE);
        SdpReply reply{};
        DWORD returned = 0;
        if (!DeviceIoControl(driver, IOCTL_SDP_WAIT_SEARCH, &index, sizeof index, &reply,
                             sizeof reply, &returned, nullptr)) {
            SDP_TRACE(1, "SDP_IF - Wait IOCtl failed, Code: %d", BtStack_LastError());
            break;
        }
        if (returned == 0)
            break;
        SdpIndexReply end{SDP_SEARCH_COPY_FAILED, index};
        if (returned >= sizeof end)
            std::memcpy(&end, &reply, sizeof end);
        // A reply too short to name its search ends this thread's own search as failed.
        if (end.status == kStatusNotYet)
            continue;
        SDP_TRACE(5, "SDP_IF - Wait IOCtl returned, Inx: %d  Error: 0x%x", end.index, end.status);
        HandleEnd(end.index, end.status);
        SdpReply released{};
        if (!DeviceIoControl(driver, IOCTL_SDP_RELEASE_SEARCH, &end.index, sizeof end.index,
                             &released, sizeof released, &returned, nullptr))
            SDP_TRACE(1, "SDP_IF - Release DB IOCtl failed, Code: %d", BtStack_LastError());
        break;
    }
    BtStack_CloseOwnDriverHandle(driver);
    SDP_TRACE(4, "SDP_IF - Read Thread Exit");
    done->store(true);
}

// ---- Starting --------------------------------------------------------------------------------

static_assert(sizeof(SdpUuid) == SDP_UUID_RECORD_LEN,
              "filters are copied into the request as they are");

std::vector<BYTE> OldForm(const SdpStartSearchHead& head, const SdpDiscoveryDb* db) {
    std::vector<BYTE> block(sizeof(SdpStartSearchOld), 0);
    SdpStartSearchOld old{};
    old.dbSize = head.dbSize;
    old.numUuid = head.numUuid;
    std::memcpy(old.uuids, db->uuidFilters, sizeof(SdpUuid) * head.numUuid);
    old.numAttr = head.numAttr;
    std::memcpy(old.attrIds, db->attrFilters, sizeof(WORD) * head.numAttr);
    std::memcpy(old.peer, head.peer, sizeof old.peer);
    old.flag = head.flag;
    std::memcpy(block.data(), &old, sizeof old);
    return block;
}

BOOL start_search(const BYTE* peer, SdpDiscoveryDb* db, SdpSearchCallback callback, BYTE flag) {
    if (!peer || !db)
        return FALSE;
    // The filters live in the header's arrays: counts beyond them would send bytes from past
    // the arrays.
    if (db->numUuidFilters > SDP_MAX_UUID_FILTERS || db->numAttrFilters > SDP_MAX_ATTR_FILTERS) {
        SDP_TRACE(2, "SDP_IF - too big num_attr_filters  or num_uuid_filters");
        return FALSE;
    }
    SdpStartSearchHead head{};
    head.dbSize = db->storageSize + sizeof(SdpDiscoveryDb);
    head.numUuid = db->numUuidFilters;
    head.numAttr = db->numAttrFilters;
    std::memcpy(head.peer, peer, sizeof head.peer);
    head.flag = flag;
    std::vector<BYTE> request(sizeof head + sizeof(SdpUuid) * head.numUuid +
                              sizeof(WORD) * head.numAttr);

    if (!btm_wait_remname_idle())
        return FALSE;

    std::memcpy(request.data(), &head, sizeof head);
    std::memcpy(request.data() + sizeof head, db->uuidFilters, sizeof(SdpUuid) * head.numUuid);
    std::memcpy(request.data() + sizeof head + sizeof(SdpUuid) * head.numUuid, db->attrFilters,
                sizeof(WORD) * head.numAttr);
    SdpReply reply{};
    DWORD returned = 0;
    if (!BtStack_SharedIoctl(IOCTL_SDP_START_SEARCH, request.data(),
                             static_cast<DWORD>(request.size()), &reply, sizeof reply, &returned)) {
        const DWORD error = GetLastError();
        SDP_TRACE(2, "SDP_IF - start_search IOCtl failed, Code: %d", static_cast<int>(error));
        if (error != ERROR_INSUFFICIENT_BUFFER ||
            BtStack_CachedDriverVersion() > SDP_OLD_FORM_MAX_VERSION)
            return FALSE;
        // The older form has room for sixteen filters of each kind.
        if (head.numUuid > SDP_OLD_START_SLOTS || head.numAttr > SDP_OLD_START_SLOTS)
            return FALSE;
        const std::vector<BYTE> old = OldForm(head, db);
        reply = SdpReply{};
        if (!BtStack_SharedIoctl(IOCTL_SDP_START_SEARCH, old.data(), static_cast<DWORD>(old.size()),
                                 &reply, sizeof reply, &returned)) {
            SDP_TRACE(2, "SDP_IF - start_search IOCtl failed, Code: %d", BtStack_LastError());
            return FALSE;
        }
    }
    SdpIndexReply started{0xFFFF, kSearchSlots};
    if (returned >= sizeof started)
        std::memcpy(&started, &reply, sizeof started);
    else
        started.status = ReplyStatus(reply) ? ReplyStatus(reply) : 0xFFFF;
    if (started.status != 0 || started.index >= kSearchSlots) {
        SDP_TRACE(2, "SDP_IF - start_search failed, error: 0x%x", started.status);
        return FALSE;
    }

    SdpSearchCallback displaced = nullptr;
    bool reused = false;
    {
        std::lock_guard slots(g_slotsLock);
        SearchSlot& slot = g_slots[started.index];
        if (slot.inUse) {
            reused = true;
            displaced = slot.callback;
        }
        slot = SearchSlot{};
        slot.inUse = true;
        slot.callback = callback;
        slot.db = db;
        std::memcpy(slot.peer, peer, sizeof slot.peer);
        slot.generation = ++g_generations;
    }
    if (reused) {
        SDP_TRACE(1, "SDP_IF - start_search - reusing driver_sdp_inx: %d", started.index);
        if (displaced)
            displaced(SDP_SEARCH_COPY_FAILED);
    }
    ReapFinishedReaders();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(g_readersLock);
    g_readers.push_back(Reader{std::thread(sdp_read_thread, started.index, done), done});
    return TRUE;
}

}  // namespace

bool sdp_copy_search_records(WORD index, SdpDiscoveryDb* db, const BYTE* peer) {
    return sdp_read_records(index, db, peer);
}

void sdp_clear_search_table() {
    std::lock_guard slots(g_slotsLock);
    g_slots.fill(SearchSlot{});
}

BOOL SDP_StartServiceSearch(const BYTE* peer, SdpDiscoveryDb* db, SdpSearchCallback callback) {
    return start_search(peer, db, callback, 0);
}

BOOL SDP_StartServiceSearchFlagged(const BYTE* peer, SdpDiscoveryDb* db,
                                   SdpSearchCallback callback) {
    return start_search(peer, db, callback, 1);
}

void SDP_DetachDb(const SdpDiscoveryDb* db) {
    if (!db)
        return;
    DbLock lock;
    std::lock_guard slots(g_slotsLock);
    for (SearchSlot& slot : g_slots)
        if (slot.db == db)
            slot.db = nullptr;
}

void SDP_SetDbLockHooks(void (*enter)(), void (*leave)()) {
    std::lock_guard lock(g_hooksLock);
    const bool both = enter && leave;
    g_dbEnter = both ? enter : DefaultEnter;
    g_dbLeave = both ? leave : DefaultLeave;
}

void SDP_WaitReaderExit() {
    std::vector<Reader> readers;
    {
        std::lock_guard lock(g_readersLock);
        readers.swap(g_readers);
    }
    for (auto& r : readers)
        JoinOrDetach(r.thread);
}
