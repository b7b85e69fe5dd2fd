// The stack's own BTM records: the inquiry parameters its callers give and the records it hands
// to the callbacks. The driver's records are in drivers/interface/btm_records.h.
#pragma once

#include "drivers/interface/btm_records.h"

#include <cstddef>

#pragma pack(push, 1)

// Inquiry parameters as the callers give them. The filter condition is either a class with its
// mask or an address, both starting at 4.
struct BtmInquiryParams {
    BYTE mode;           // 0
    BYTE duration;       // 1
    BYTE maxResponses;   // 2
    BYTE filterType;     // 3
    BYTE filterCond[6];  // 4: class (4..6) and class mask (7..9), or an address (4..9)
};
static_assert(sizeof(BtmInquiryParams) == 10);

// Inquiry database record given to the event-4 callback.
struct BtmInqDbRecord {
    BD_ADDR addr;            // 0
    BYTE zero1[3];           // 6
    DEV_CLASS devClass;      // 9
    BYTE zero2[2];           // 12
    WORD nameLength;         // 14: at most 248
    BYTE name[BD_NAME_LEN];  // 16: zero-filled behind the name
    BYTE nameState;          // 264
};
static_assert(sizeof(BtmInqDbRecord) == 265);
static_assert(offsetof(BtmInqDbRecord, nameState) == 264);

struct BtmInquiryResult {
    BD_ADDR addr;             // 0
    BYTE pageScanRepMode;     // 6
    BYTE pageScanPeriodMode;  // 7
    BYTE pageScanMode;        // 8
    DEV_CLASS devClass;       // 9
    WORD clockOffset;         // 12
};
static_assert(sizeof(BtmInquiryResult) == 14);

struct BtmInquiryComplete {
    DWORD status;    // 0
    BYTE responses;  // 4
};
static_assert(sizeof(BtmInquiryComplete) == 5);

struct BtmRemoteName {
    WORD status;             // 0
    WORD length;             // 2: at most 248
    BYTE name[BD_NAME_LEN];  // 4
};
static_assert(sizeof(BtmRemoteName) == 252);

// Local version as the (uncalled) local version read reports it.
struct BtmLocalVersion {
    BYTE hciVersion;
    WORD hciRevision;
    BYTE lmpVersion;
    WORD manufacturer;
    WORD lmpSubversion;
};

#pragma pack(pop)
