#include "printing/hcrp_control_pdu.h"

#include <algorithm>

namespace {

constexpr size_t kHeaderSize = 6;        // id, transaction id, parameter length
constexpr size_t kDeviceIdRequest = 10;  // the header, offset, maximum length

WORD BigEndian16(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }

void Put16(std::vector<BYTE>& out, WORD value) {
    out.push_back(static_cast<BYTE>(value >> 8));
    out.push_back(static_cast<BYTE>(value));
}

void Put32(std::vector<BYTE>& out, DWORD value) {
    Put16(out, static_cast<WORD>(value >> 16));
    Put16(out, static_cast<WORD>(value));
}

// The response header with a parameter length of 2 (the status) plus `results` bytes.
std::vector<BYTE> Head(WORD id, WORD transaction, WORD status, size_t results) {
    std::vector<BYTE> out;
    out.reserve(kHeaderSize + 2 + results);
    Put16(out, id);
    Put16(out, transaction);
    Put16(out, static_cast<WORD>(2 + results));
    Put16(out, status);
    return out;
}

}  // namespace

std::vector<BYTE> HcrpControlResponse(const BYTE* pdu, size_t length, HcrpPrinterState& printer) {
    if (!pdu || length < 4)
        return {};
    const WORD id = BigEndian16(pdu);
    const WORD transaction = BigEndian16(pdu + 2);
    if (length < kHeaderSize || (id == kHcrpDeviceId && length < kDeviceIdRequest))
        return Head(id, transaction, kHcrpFailure, 0);
    switch (id) {
        case kHcrpCreditGrant:
            return Head(id, transaction, kHcrpSuccess, 0);
        case kHcrpCreditRequest: {
            std::vector<BYTE> out = Head(id, transaction, kHcrpSuccess, 4);
            Put32(out, printer.TakeCredit());
            return out;
        }
        case kHcrpLptStatus: {
            std::vector<BYTE> out = Head(id, transaction, kHcrpSuccess, 1);
            out.push_back(printer.LptStatus());
            return out;
        }
        case kHcrpDeviceId: {
            const WORD offset = BigEndian16(pdu + kHeaderSize);
            const WORD maximum = BigEndian16(pdu + kHeaderSize + 2);
            WORD idLength = 0;
            const BYTE* deviceId = printer.DeviceId(&idLength);
            size_t n = 0;
            if (deviceId && offset < idLength)
                n = std::min<size_t>({maximum, size_t{idLength} - offset,
                                      kHcrpResponseBufferSize - kHeaderSize - 2});
            std::vector<BYTE> out = Head(id, transaction, kHcrpSuccess, n);
            if (n)
                out.insert(out.end(), deviceId + offset, deviceId + offset + n);
            return out;
        }
        default:
            return Head(id, transaction, kHcrpFeatureUnsupported, 0);
    }
}
