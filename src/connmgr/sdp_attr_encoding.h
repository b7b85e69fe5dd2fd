// What a discovered SDP record puts into a BtServiceRecord: its attributes in the record's
// attribute area and its service name in the record's name field.
#pragma once

#include "common/exchange_records.h"
#include "stack/sdp/sdp_disc_db.h"

// Encodes every attribute of `record`, in the record's order, into the 2001-byte area at `area`
// (u16 length, then the bytes). Each element is its id (u16), its type and size word (u16),
// then for a sequence or alternative the u16 length of its encoded children followed by them,
// else its value bytes (the size, but never fewer than 4). An encoding that needs more than
// 1999 bytes or nests more than 5 levels below an attribute leaves the whole area zero; FALSE
// then.
BOOL EncodeSdpAttributes(const SdpDiscRecord* record, BYTE* area);

// The record's service name (attribute 0x0100) into a field of kServiceNameField bytes: with
// the UTF-16 encoding (MIBenum 1015) named by the language base list converted to UTF-8 into
// at most 99 bytes, with any other encoding (UTF-8 when there is no list) copied as it is, at
// most 100 bytes. Empty when the record has no name.
void ReadDiscoveredServiceName(const SdpDiscRecord* record, char* field);
