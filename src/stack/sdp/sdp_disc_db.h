// The discovery database: a block of memory that the caller of an SDP search owns, into which
// the search's reader copies the records the driver found, and the walkers that read it.
//
// Records and attribute nodes are carved from the block's storage area in order and never freed
// one by one. Links between them are 32-bit offsets from the link field's own address (0: none),
// so that the storage a node takes is the same on every build and the block holds no raw
// pointer; the walkers hand out ordinary pointers into the block.
#pragma once

#include "platform/sdp_uuid.h"
#include "stack/sdp/sdp_api.h"
#include "win32/types.h"

#include <cstdint>
#include <cstring>

inline constexpr int SDP_MAX_UUID_FILTERS = 32;
inline constexpr int SDP_MAX_ATTR_FILTERS = 32;

#pragma pack(push, 1)

// A link to T inside the same database block.
template <typename T>
struct SdpDbLink {
    BYTE raw[4];

    T* get() const {
        int32_t offset;
        std::memcpy(&offset, raw, sizeof offset);
        if (offset == 0)
            return nullptr;
        return reinterpret_cast<T*>(const_cast<BYTE*>(raw) + offset);
    }
    void set(const void* target) {
        const int32_t offset =
            target ? static_cast<int32_t>(static_cast<const BYTE*>(target) - raw) : 0;
        std::memcpy(raw, &offset, sizeof offset);
    }
};

struct SdpDiscAttr;

// One attribute or one element of a sequence or alternative.
struct SdpDiscAttr {
    SdpDbLink<SdpDiscAttr> next;  // 0: next sibling
    WORD attrId;                  // 4: 0 for elements of a sequence
    WORD typeSize;                // 6: data element type in bits 15..12, value size in 11..0
    union {                       // 8: at least 4 bytes, the value's size aligned up to 4
        BYTE bytes[4];            // leaves; numbers and short UUIDs little-endian
        SdpDbLink<SdpDiscAttr> firstChild;  // sequences (6) and alternatives (7)
    } value;

    BYTE Type() const { return static_cast<BYTE>(typeSize >> 12); }
    WORD Size() const { return typeSize & 0x0FFF; }
    bool IsList() const { return Type() == SDP_DE_SEQUENCE || Type() == SDP_DE_ALTERNATIVE; }
    const SdpDiscAttr* FirstChild() const { return IsList() ? value.firstChild.get() : nullptr; }
    const SdpDiscAttr* Next() const { return next.get(); }
    // The first 1, 2 or 4 value bytes as a little-endian number.
    uint32_t Number() const;
    // A leaf's Size() value bytes, which run on past the union's four in the database's storage.
    const BYTE* ValueBytes() const { return reinterpret_cast<const BYTE*>(&value); }
};
static_assert(sizeof(SdpDiscAttr) == 12);

struct SdpDiscRecord {
    SdpDbLink<SdpDiscAttr> firstAttr;  // 0
    SdpDbLink<SdpDiscRecord> next;     // 4
    DWORD unused;                      // 8
    BYTE peer[6];                      // 12: BD_ADDR of the searched peer

    const SdpDiscAttr* FirstAttr() const { return firstAttr.get(); }
    const SdpDiscRecord* Next() const { return next.get(); }
};
static_assert(sizeof(SdpDiscRecord) == 18);

// The header at the start of the caller's block; the storage area follows it.
struct SdpDiscoveryDb {
    DWORD storageSize;                          // 0: block length less the header
    DWORD freeSpace;                            // 4: storage bytes not yet taken
    SdpDbLink<SdpDiscRecord> firstRecord;       // 8
    WORD numUuidFilters;                        // 12: at most 32
    SdpUuid uuidFilters[SDP_MAX_UUID_FILTERS];  // 14
    WORD numAttrFilters;                        // 590: at most 32
    WORD attrFilters[SDP_MAX_ATTR_FILTERS];     // 592
    SdpDbLink<BYTE> freePtr;                    // 656: first storage byte not yet taken

    const SdpDiscRecord* FirstRecord() const { return firstRecord.get(); }
};
static_assert(sizeof(SdpDiscoveryDb) == 660);

#pragma pack(pop)

// Completion of a search, on its reader thread: 0 success, 0xFFF3 records not copied or the
// search displaced by a newer one, any other value the driver's status.
using SdpSearchCallback = void (*)(WORD status);

// This layer's own status; the driver's are in drivers/interface/sdp_codes.h.
inline constexpr WORD SDP_SEARCH_COPY_FAILED = 0xFFF3;

// Prepares a database in a block of `length` bytes (at least the header). FALSE when either
// filter count exceeds 32; the header is then initialised without filters.
BOOL SDP_DbInit(SdpDiscoveryDb* db, DWORD length, WORD numUuid, const SdpUuid* uuids, WORD numAttr,
                const WORD* attrIds);

// Starts a search of the peer for the database's filters; TRUE when it runs (the callback then
// comes exactly once, on the search's reader thread, unless the stack stops first).
BOOL SDP_StartServiceSearch(const BYTE* peer, SdpDiscoveryDb* db, SdpSearchCallback callback);
BOOL SDP_StartServiceSearchFlagged(const BYTE* peer, SdpDiscoveryDb* db,
                                   SdpSearchCallback callback);

// Detaches a database from every search that would fill it: once this returns, no reader writes
// to the database (the searches still end and call their callbacks). For owners that free a
// database while its search runs.
void SDP_DetachDb(const SdpDiscoveryDb* db);

// The lock under which readers fill databases and SDP_DetachDb detaches them. The connection
// manager sets its own (recursive) lock here; until then the SDP layer uses a process-wide one.
// Null entries restore the default.
void SDP_SetDbLockHooks(void (*enter)(), void (*leave)());

// Walkers: read only, null or FALSE when nothing matches.
const SdpDiscAttr* SDP_DbFindAttribute(const SdpDiscRecord* record, WORD attrId);
const SdpDiscRecord* SDP_DbFindServiceUuid16(const SdpDiscoveryDb* db, WORD uuid,
                                             const SdpDiscRecord* start);
const SdpDiscRecord* SDP_DbFindServiceUuid(const SdpDiscoveryDb* db, const SdpUuid* uuid,
                                           const SdpDiscRecord* start);
const SdpDiscRecord* SDP_DbFindRecordWithAttribute(const SdpDiscoveryDb* db, WORD attrId,
                                                   const SdpDiscRecord* start);
BOOL SDP_DbFindProtocolListElem(const SdpDiscRecord* record, WORD protocolUuid,
                                SdpProtocolElem* elem);
BOOL SDP_DbFindAdditionProtoListElem(const SdpDiscRecord* record, WORD protocolUuid,
                                     SdpProtocolElem* elem);
BOOL SDP_DbFindProfileVersion(const SdpDiscRecord* record, WORD profileUuid, WORD* version);
BOOL SdpUuidMatches(const SdpUuid* uuid, const SdpDiscAttr* attr);

// The local SDP database lives in the driver; no local record is ever found here.
const SdpDiscRecord* SDP_DbFindLocalService(const SdpUuid* uuid);

// Waits for every search reader to end (the stack stop has ended their waits).
void SDP_WaitReaderExit();
