#include "common/sdp_attr_encoding.h"

#include "win32/codepage.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kMaxNesting = 5;
constexpr WORD kAttrLanguageBase = 0x0006;
constexpr WORD kMibEnumUtf16 = 1015;
constexpr WORD kMibEnumUtf8 = 106;

// Value bytes a leaf node holds: its size aligned up to 4, and never fewer than 4.
size_t StoredValueBytes(const SdpDiscAttr* node) {
    return std::max<size_t>(4, (node->Size() + 3u) & ~size_t{3});
}

struct Writer {
    BYTE* bytes;  // the area's byte part, kAttrBytesMax long
    size_t count = 0;

    // Reserves n bytes; false, with nothing written, when the area would overflow.
    BYTE* Take(size_t n) {
        if (count + n > kAttrBytesMax)
            return nullptr;
        BYTE* at = bytes + count;
        count += n;
        return at;
    }
    bool Word(WORD value) {
        BYTE* at = Take(2);
        if (!at)
            return false;
        at[0] = static_cast<BYTE>(value);
        at[1] = static_cast<BYTE>(value >> 8);
        return true;
    }
};

bool EncodeSdpElement(Writer& w, const SdpDiscAttr* node, int depth) {
    if (depth > kMaxNesting)
        return false;
    if (!w.Word(node->attrId) || !w.Word(node->typeSize))
        return false;
    if (node->IsList()) {
        const size_t lengthAt = w.count;
        if (!w.Word(0))
            return false;
        for (const SdpDiscAttr* child = node->FirstChild(); child; child = child->Next())
            if (!EncodeSdpElement(w, child, depth + 1))
                return false;
        const size_t written = w.count - lengthAt - 2;
        w.bytes[lengthAt] = static_cast<BYTE>(written);
        w.bytes[lengthAt + 1] = static_cast<BYTE>(written >> 8);
        return true;
    }
    const size_t n = std::max<size_t>(node->Size(), 4);
    BYTE* at = w.Take(n);
    if (!at)
        return false;
    // The node never holds more than its stored value bytes; a size beyond them copies zeros.
    const size_t stored = std::min(n, StoredValueBytes(node));
    std::memcpy(at, node->value.bytes, stored);
    std::memset(at + stored, 0, n - stored);
    return true;
}

}  // namespace

BOOL EncodeSdpAttributes(const SdpDiscRecord* record, BYTE* area) {
    Writer w{area + 2};
    for (const SdpDiscAttr* attr = record->FirstAttr(); attr; attr = attr->Next()) {
        if (!EncodeSdpElement(w, attr, 0)) {
            std::memset(area, 0, kAttrAreaSize);
            return FALSE;
        }
    }
    std::memset(area + 2 + w.count, 0, kAttrBytesMax - w.count);
    area[0] = static_cast<BYTE>(w.count);
    area[1] = static_cast<BYTE>(w.count >> 8);
    return TRUE;
}

void ReadDiscoveredServiceName(const SdpDiscRecord* record, char* field) {
    std::memset(field, 0, kServiceNameField);
    WORD encoding = kMibEnumUtf8;
    const SdpDiscAttr* base = SDP_DbFindAttribute(record, kAttrLanguageBase);
    if (base && base->IsList() && base->Size() >= 9) {
        const SdpDiscAttr* language = base->FirstChild();
        const SdpDiscAttr* second = language ? language->Next() : nullptr;
        if (second && !second->IsList())
            encoding = static_cast<WORD>(second->Number());
    }
    const SdpDiscAttr* name = SDP_DbFindAttribute(record, SDP_ATTR_SERVICE_NAME);
    if (!name || name->IsList())
        return;
    const size_t size = std::min<size_t>(name->Size(), StoredValueBytes(name));
    if (encoding == kMibEnumUtf16) {
        WCHAR wide[kServiceNameField] = {};
        const size_t chars = std::min<size_t>(size / 2, kServiceNameField - 1);
        // The value runs on past the union's first four bytes, in the node's storage.
        const BYTE* bytes = name->value.bytes;
        for (size_t i = 0; i < chars; ++i)
            wide[i] = static_cast<WCHAR>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        // A name that does not fit is cut at a character boundary within 99 bytes.
        constexpr int kUtf8Room = static_cast<int>(kServiceNameField - 2);
        for (size_t n = chars; n > 0; --n) {
            const int got = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), field,
                                                kUtf8Room, nullptr, nullptr);
            if (got > 0) {
                std::memset(field + got, 0, kServiceNameField - static_cast<size_t>(got));
                return;
            }
        }
        std::memset(field, 0, kServiceNameField);
        return;
    }
    std::memcpy(field, name->value.bytes, std::min<size_t>(size, kServiceNameField - 1));
}
