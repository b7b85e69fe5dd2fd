// The HCRP control PDUs the printer answers: credit grant and request, LPT status and the IEEE
// 1284 device id. Every field is big-endian: PDU id, transaction id and parameter length (16 bits
// each), then in a response a 16-bit status and the PDU's result parameters.
#pragma once

#include "win32/types.h"

#include <cstddef>
#include <vector>

enum HcrpPduId : WORD {
    kHcrpCreditGrant = 1,
    kHcrpCreditRequest = 2,
    kHcrpLptStatus = 5,
    kHcrpDeviceId = 6,
};

enum HcrpStatus : WORD {
    kHcrpFeatureUnsupported = 0x0000,
    kHcrpSuccess = 0x0001,
    kHcrpFailure = 0xFFFF,
};

// Responses are built in a buffer of this size, so a device id answer carries at most 4088
// bytes of the id.
inline constexpr size_t kHcrpResponseBufferSize = 4096;

// What the answers are made of; each is asked only for the PDU that needs it.
struct HcrpPrinterState {
    virtual ~HcrpPrinterState() = default;
    // The bytes printed since the previous request, which the call clears.
    virtual DWORD TakeCredit() = 0;
    // The printer's state as a parallel-port status byte.
    virtual BYTE LptStatus() = 0;
    // The printer's IEEE 1284 device id.
    virtual const BYTE* DeviceId(WORD* length) = 0;
};

// The response to one request PDU; empty (no response at all) for fewer than 4 bytes.
std::vector<BYTE> HcrpControlResponse(const BYTE* pdu, size_t length, HcrpPrinterState& printer);
