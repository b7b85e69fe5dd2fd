// Carving records and attribute nodes from a discovery database's storage area. The reader of a
// search fills databases through these; tests build databases with them.
#pragma once

#include "stack/sdp/sdp_disc_db.h"

// Where the next node goes and how much room is left. A search works on one of these and stores
// it back into the header; a record re-read in place works on one of its own.
struct SdpDbArena {
    BYTE* freePtr;
    DWORD freeSpace;
};

SdpDbArena SdpDbArenaOf(const SdpDiscoveryDb* db);
void SdpDbStoreArena(SdpDiscoveryDb* db, const SdpDbArena& arena);

// Storage a node of this type and size takes: 12 bytes up to 4 value bytes, else the size
// aligned up to 4 plus 8. A sequence or alternative takes 12.
DWORD SdpDbNodeSpace(WORD typeSize);
// Free space a node must find before it is added: as SdpDbNodeSpace, but a sequence or
// alternative asks for its value size aligned up to 4 plus 8, as any other node would.
DWORD SdpDbNodeRoom(WORD typeSize);

// Appends an empty record for `peer` to the database's list; null when fewer than 18 bytes are
// free.
SdpDiscRecord* SdpDbAddRecord(SdpDiscoveryDb* db, SdpDbArena& arena, const BYTE* peer);

// Takes a node and appends it to `parent`'s elements, or to the record's attributes when parent
// is null. `value` holds Size() bytes (ignored for lists). Null when the room is short.
SdpDiscAttr* SdpDbAddNode(SdpDbArena& arena, SdpDiscRecord* record, SdpDiscAttr* parent,
                          WORD attrId, WORD typeSize, const BYTE* value);
