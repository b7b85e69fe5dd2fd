// libFuzzer target for the copy of a finished SDP search into a discovery database and for the
// walkers that read it. A driver of the target's own answers the record and attribute reads from
// the input (sdp_copy_input.h); the database is a heap block of exactly its size, so that the
// sanitizer sees any write or read past it. After the copy, every node the walkers can reach
// must lie inside the storage taken, and every walker runs over every record.
#include "drivers/interface/driver_codes.h"
#include "fuzz/sdp_copy_input.h"
#include "stack/driver/driver_channel.h"
#include "stack/sdp/sdp_db_alloc.h"
#include "stack/sdp/sdp_disc_db.h"
#include "drivers/interface/sdp_records.h"
#include "stack/sdp/sdp_search_table.h"
#include "win32/device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "sdp_copy_fuzz: %s\n", what);
    std::abort();
}

using Bytes = std::vector<uint8_t>;

void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The driver's side: answers from the input of the run under way.
sdp_fuzz::Input g_input;
size_t g_recordReads = 0;

win32::DeviceReply Cut(Bytes out, DWORD capacity) {
    if (out.size() > capacity)
        out.resize(capacity);
    return {true, 0, std::move(out)};
}

win32::DeviceReply ReadRecord(DWORD capacity) {
    Bytes r(8, 0);  // status 0 and the unused bytes
    const auto list = g_input.chunks.empty() ? std::span<const uint8_t>() : g_input.chunks[0];
    const size_t at = 2 * g_recordReads++;
    PutU32(r, at + 1 < list.size() ? list[at] : 0);
    PutU32(r, at + 1 < list.size() ? list[at + 1] : 0);
    r.resize(SDP_REPLY_SIZE);
    return Cut(std::move(r), capacity);
}

win32::DeviceReply ReadAttribute(std::span<const uint8_t> in, DWORD capacity) {
    uint32_t handle = 0;
    if (in.size() >= sizeof handle)
        std::memcpy(&handle, in.data(), sizeof handle);
    Bytes r = {0, 0};
    if (handle == 0 || handle >= g_input.chunks.size()) {
        r = {0xF2, 0xFF};  // no such node
        r.resize(SDP_REPLY_SIZE);
        return Cut(std::move(r), capacity);
    }
    const auto node = g_input.chunks[handle];
    r.resize(12, 0);
    if (node.size() < sdp_fuzz::kNodeHead) {
        r.insert(r.end(), node.begin(), node.end());
        return Cut(std::move(r), capacity);
    }
    PutU32(r, node[0]);
    r.insert(r.end(), node.begin() + 1, node.end());  // id, type and size, value
    return Cut(std::move(r), capacity);
}

class FuzzConnection : public win32::DeviceConnection {
  public:
    win32::DeviceReply Control(DWORD code, std::span<const uint8_t> in, DWORD capacity) override {
        if (code == IOCTL_SDP_READ_RECORD)
            return ReadRecord(capacity);
        if (code == IOCTL_SDP_READ_ATTRIBUTE)
            return ReadAttribute(in, capacity);
        if (code == IOCTL_STACK_DRIVER_VERSION)
            return Cut({0, 0, 2, 0}, capacity);
        return {false, 1, {}};
    }
    void Close() override {}
};

// Every node reachable from the record's attributes lies inside [begin, end).
struct Bounds {
    const uint8_t* begin;
    const uint8_t* end;
    size_t nodes = 0;

    void Check(const void* p, size_t size) const {
        const auto* b = static_cast<const uint8_t*>(p);
        if (b < begin || b > end || size > static_cast<size_t>(end - b))
            fail("a link leads outside the storage taken");
    }
    void Walk(const SdpDiscAttr* first, int depth) {
        if (depth > 8)
            fail("nesting deeper than the copy allows");
        for (const SdpDiscAttr* a = first; a; a = a->Next()) {
            if (++nodes > 100000)
                fail("a cycle among the nodes");
            Check(a, 8 + (a->IsList() ? 4 : std::max<size_t>(4, a->Size())));
            if (a->IsList())
                Walk(a->FirstChild(), depth + 1);
        }
    }
};

void RunWalkers(const SdpDiscoveryDb* db) {
    static constexpr WORD kUuids[] = {0x1101, 0x1105, 0x1106, 0x0003, 0x0100};
    static constexpr WORD kAttrs[] = {0x0000, 0x0001, 0x0004, 0x0009, 0x000D, 0x0100};
    for (WORD uuid : kUuids) {
        int found = 0;
        for (const SdpDiscRecord* r = SDP_DbFindServiceUuid16(db, uuid, nullptr); r;
             r = SDP_DbFindServiceUuid16(db, uuid, r)) {
            if (++found > 10000)
                fail("the record walk does not end");
        }
        SdpUuid full{};
        full.len = 2;
        std::memcpy(full.value, &uuid, sizeof uuid);
        SDP_DbFindServiceUuid(db, &full, nullptr);
    }
    for (WORD attr : kAttrs)
        SDP_DbFindRecordWithAttribute(db, attr, nullptr);
    for (const SdpDiscRecord* r = db->FirstRecord(); r; r = r->Next()) {
        for (WORD attr : kAttrs)
            SDP_DbFindAttribute(r, attr);
        for (WORD uuid : kUuids) {
            SdpProtocolElem elem{};
            WORD version = 0;
            SDP_DbFindProtocolListElem(r, uuid, &elem);
            SDP_DbFindAdditionProtoListElem(r, uuid, &elem);
            SDP_DbFindProfileVersion(r, uuid, &version);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    win32::SetDeviceProvider([](const win32::DeviceName&, DWORD&) {
        return std::shared_ptr<win32::DeviceConnection>(std::make_shared<FuzzConnection>());
    });
    if (!BtStack_OpenSharedHandle())
        fail("the shared driver handle does not open");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_input = sdp_fuzz::Parse({data, size});
    g_recordReads = 0;
    const size_t length = sizeof(SdpDiscoveryDb) + g_input.storage;
    auto block = std::make_unique<uint8_t[]>(length);
    auto* db = reinterpret_cast<SdpDiscoveryDb*>(block.get());
    if (!SDP_DbInit(db, static_cast<DWORD>(length), 0, nullptr, 0, nullptr))
        fail("a database without filters does not initialise");
    const BYTE peer[6] = {1, 2, 3, 4, 5, 6};
    sdp_copy_search_records(0, db, peer);

    // Whether or not the copy went through, what it left must hold together.
    const SdpDbArena arena = SdpDbArenaOf(db);
    const uint8_t* storage = block.get() + sizeof(SdpDiscoveryDb);
    if (arena.freePtr < storage || arena.freePtr + arena.freeSpace != block.get() + length)
        fail("the free space does not end at the block's end");
    Bounds bounds{storage, arena.freePtr};
    int records = 0;
    for (const SdpDiscRecord* r = db->FirstRecord(); r; r = r->Next()) {
        if (++records > 10000)
            fail("a cycle among the records");
        bounds.Check(r, sizeof *r);
        bounds.Walk(r->FirstAttr(), 0);
    }
    RunWalkers(db);
    return 0;
}
