// Discovery database set-up, the storage carving of the search reader, and the walkers.
#include "stack/sdp/sdp_db_alloc.h"
#include "stack/sdp/sdp_disc_db.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr WORD kProtocolDescList = SDP_ATTR_PROTOCOL_DESC_LIST;
constexpr WORD kAdditionalLists = SDP_ATTR_ADD_PROTO_DESC_LISTS;
constexpr WORD kProfileDescList = SDP_ATTR_PROFILE_DESC_LIST;

// The first top-level attribute with this id that is a sequence.
const SdpDiscAttr* FindSequence(const SdpDiscRecord* record, WORD attrId) {
    if (!record)
        return nullptr;
    for (const SdpDiscAttr* a = record->FirstAttr(); a; a = a->Next())
        if (a->attrId == attrId && a->Type() == SDP_DE_SEQUENCE)
            return a;
    return nullptr;
}

bool IsUuid16(const SdpDiscAttr* a, WORD value) {
    return a->Type() == SDP_DE_UUID && a->Size() == 2 && a->Number() == value;
}

bool ClassListHas(const SdpDiscRecord* record, WORD uuid16, const SdpUuid* uuid) {
    const SdpDiscAttr* list = FindSequence(record, SDP_ATTR_SERVICE_CLASS_ID_LIST);
    if (!list)
        return false;
    for (const SdpDiscAttr* e = list->FirstChild(); e; e = e->Next()) {
        if (e->Type() != SDP_DE_UUID)
            continue;
        if (uuid ? SdpUuidMatches(uuid, e) : IsUuid16(e, uuid16))
            return true;
    }
    return false;
}

const SdpDiscRecord* FirstAfter(const SdpDiscoveryDb* db, const SdpDiscRecord* start) {
    if (!db)
        return nullptr;
    return start ? start->Next() : db->FirstRecord();
}

// One protocol descriptor list: a sequence of descriptor sequences.
BOOL FindInProtocolList(const SdpDiscAttr* list, WORD protocol, SdpProtocolElem* elem) {
    for (const SdpDiscAttr* d = list->FirstChild(); d; d = d->Next()) {
        if (d->Type() != SDP_DE_SEQUENCE)
            return FALSE;
        for (const SdpDiscAttr* e = d->FirstChild(); e; e = e->Next()) {
            if (!IsUuid16(e, protocol))
                continue;
            SdpProtocolElem found{protocol, 0, 0};
            const SdpDiscAttr* param = e->Next();
            if (param && param->Type() == SDP_DE_UINT) {
                found.numParams = 1;
                found.param =
                    param->Size() == 2 ? static_cast<WORD>(param->Number()) : param->value.bytes[0];
            }
            if (elem)
                *elem = found;
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace

uint32_t SdpDiscAttr::Number() const {
    uint32_t v = 0;
    const WORD size = Size();
    if (size >= 4)
        std::memcpy(&v, value.bytes, 4);
    else if (size >= 2)
        std::memcpy(&v, value.bytes, 2);
    else if (size == 1)
        v = value.bytes[0];
    return v;
}

SdpDbArena SdpDbArenaOf(const SdpDiscoveryDb* db) {
    return {db->freePtr.get(), db->freeSpace};
}

void SdpDbStoreArena(SdpDiscoveryDb* db, const SdpDbArena& arena) {
    db->freePtr.set(arena.freePtr);
    db->freeSpace = arena.freeSpace;
}

DWORD SdpDbNodeRoom(WORD typeSize) {
    const DWORD aligned = ((typeSize & 0x0FFFu) + 3u) & ~3u;
    return aligned < 4 ? sizeof(SdpDiscAttr) : aligned + 8;
}

DWORD SdpDbNodeSpace(WORD typeSize) {
    const BYTE type = static_cast<BYTE>(typeSize >> 12);
    if (type == SDP_DE_SEQUENCE || type == SDP_DE_ALTERNATIVE)
        return sizeof(SdpDiscAttr);
    return SdpDbNodeRoom(typeSize);
}

SdpDiscRecord* SdpDbAddRecord(SdpDiscoveryDb* db, SdpDbArena& arena, const BYTE* peer) {
    if (arena.freeSpace < sizeof(SdpDiscRecord))
        return nullptr;
    auto* record = reinterpret_cast<SdpDiscRecord*>(arena.freePtr);
    std::memset(record, 0, sizeof *record);
    if (peer)
        std::memcpy(record->peer, peer, sizeof record->peer);
    arena.freePtr += sizeof *record;
    arena.freeSpace -= sizeof *record;
    SdpDbLink<SdpDiscRecord>* tail = &db->firstRecord;
    while (SdpDiscRecord* r = tail->get())
        tail = &r->next;
    tail->set(record);
    return record;
}

SdpDiscAttr* SdpDbAddNode(SdpDbArena& arena, SdpDiscRecord* record, SdpDiscAttr* parent,
                          WORD attrId, WORD typeSize, const BYTE* value) {
    const DWORD space = SdpDbNodeSpace(typeSize);
    if (arena.freeSpace < space)
        return nullptr;
    auto* node = reinterpret_cast<SdpDiscAttr*>(arena.freePtr);
    std::memset(node, 0, space);
    node->attrId = attrId;
    node->typeSize = typeSize;
    if (!node->IsList() && value)
        std::memcpy(node->value.bytes, value, node->Size());
    arena.freePtr += space;
    arena.freeSpace -= space;
    SdpDbLink<SdpDiscAttr>* tail = parent ? &parent->value.firstChild : &record->firstAttr;
    while (SdpDiscAttr* a = tail->get())
        tail = &a->next;
    tail->set(node);
    return node;
}

BOOL SDP_DbInit(SdpDiscoveryDb* db, DWORD length, WORD numUuid, const SdpUuid* uuids, WORD numAttr,
                const WORD* attrIds) {
    if (!db || length < sizeof(SdpDiscoveryDb))
        return FALSE;
    std::memset(db, 0, length);
    db->storageSize = length - sizeof(SdpDiscoveryDb);
    db->freeSpace = db->storageSize;
    db->freePtr.set(reinterpret_cast<BYTE*>(db) + sizeof(SdpDiscoveryDb));
    if (numAttr > SDP_MAX_ATTR_FILTERS || numUuid > SDP_MAX_UUID_FILTERS)
        return FALSE;
    if ((numUuid && !uuids) || (numAttr && !attrIds))
        return FALSE;
    std::copy(uuids, uuids + numUuid, db->uuidFilters);
    std::copy(attrIds, attrIds + numAttr, db->attrFilters);
    db->numUuidFilters = numUuid;
    db->numAttrFilters = numAttr;
    return TRUE;
}

const SdpDiscAttr* SDP_DbFindAttribute(const SdpDiscRecord* record, WORD attrId) {
    if (!record)
        return nullptr;
    for (const SdpDiscAttr* a = record->FirstAttr(); a; a = a->Next())
        if (a->attrId == attrId)
            return a;
    return nullptr;
}

const SdpDiscRecord* SDP_DbFindServiceUuid16(const SdpDiscoveryDb* db, WORD uuid,
                                             const SdpDiscRecord* start) {
    for (const SdpDiscRecord* r = FirstAfter(db, start); r; r = r->Next())
        if (ClassListHas(r, uuid, nullptr))
            return r;
    return nullptr;
}

const SdpDiscRecord* SDP_DbFindServiceUuid(const SdpDiscoveryDb* db, const SdpUuid* uuid,
                                           const SdpDiscRecord* start) {
    if (!uuid)
        return nullptr;
    for (const SdpDiscRecord* r = FirstAfter(db, start); r; r = r->Next())
        if (ClassListHas(r, 0, uuid))
            return r;
    return nullptr;
}

const SdpDiscRecord* SDP_DbFindRecordWithAttribute(const SdpDiscoveryDb* db, WORD attrId,
                                                   const SdpDiscRecord* start) {
    for (const SdpDiscRecord* r = FirstAfter(db, start); r; r = r->Next())
        if (SDP_DbFindAttribute(r, attrId))
            return r;
    return nullptr;
}

BOOL SDP_DbFindProtocolListElem(const SdpDiscRecord* record, WORD protocolUuid,
                                SdpProtocolElem* elem) {
    const SdpDiscAttr* list = FindSequence(record, kProtocolDescList);
    return list ? FindInProtocolList(list, protocolUuid, elem) : FALSE;
}

BOOL SDP_DbFindAdditionProtoListElem(const SdpDiscRecord* record, WORD protocolUuid,
                                     SdpProtocolElem* elem) {
    const SdpDiscAttr* lists = FindSequence(record, kAdditionalLists);
    if (!lists)
        return FALSE;
    for (const SdpDiscAttr* l = lists->FirstChild(); l; l = l->Next())
        if (l->Type() == SDP_DE_SEQUENCE && FindInProtocolList(l, protocolUuid, elem))
            return TRUE;
    return FALSE;
}

BOOL SDP_DbFindProfileVersion(const SdpDiscRecord* record, WORD profileUuid, WORD* version) {
    const SdpDiscAttr* list = FindSequence(record, kProfileDescList);
    if (!list)
        return FALSE;
    for (const SdpDiscAttr* d = list->FirstChild(); d; d = d->Next()) {
        if (d->Type() != SDP_DE_SEQUENCE)
            return FALSE;
        for (const SdpDiscAttr* e = d->FirstChild(); e; e = e->Next()) {
            if (!IsUuid16(e, profileUuid))
                continue;
            const SdpDiscAttr* v = e->Next();
            if (!v || v->Type() != SDP_DE_UINT || v->Size() != 2)
                return FALSE;
            if (version)
                *version = static_cast<WORD>(v->Number());
            return TRUE;
        }
    }
    return FALSE;
}

BOOL SdpUuidMatches(const SdpUuid* uuid, const SdpDiscAttr* attr) {
    if (!uuid || !attr || attr->IsList() || attr->Size() != uuid->len)
        return FALSE;
    switch (uuid->len) {
        case 2:
            return uuid->Uuid16() == attr->Number();
        case 4:
            return uuid->Uuid32() == attr->Number();
        case 16:
            return std::memcmp(uuid->value, attr->value.bytes, 16) == 0;
        default:
            return FALSE;
    }
}

const SdpDiscRecord* SDP_DbFindLocalService(const SdpUuid*) {
    return nullptr;
}
