#include "obexapps/obex_text_headers.h"

#include <cstring>

#include "obexapps/bt_file.h"

WCHAR* ObexWideBuf(const WCHAR* text) {
    const size_t units = BtWideLength(text) + 1;
    if (units * 2 > 0xFFFF) {
        return nullptr;
    }
    auto* copy = reinterpret_cast<WCHAR*>(OBEX_GetBuf(static_cast<WORD>(units * 2)));
    if (copy != nullptr) {
        if (units > 1) {
            std::memcpy(copy, text, units * 2);
        } else {
            copy[0] = 0;
        }
    }
    return copy;
}

tOBEX_HEADERS* ObexSetDescription(tOBEX_HEADERS* headers, const WCHAR* text) {
    tOBEX_HEADERS* record = headers != nullptr ? headers : OBEX_AllocHeaders();
    if (record == nullptr) {
        return nullptr;
    }
    WCHAR* copy = ObexWideBuf(text);
    if (copy == nullptr) {
        if (headers == nullptr) {
            OBEX_FreeHeaders(record);
        }
        return headers;
    }
    OBEX_RemoveHeaders(record, OBEX_HDR_DESCR, TRUE);
    record->flags |= OBEX_HDR_DESCR;
    record->descr = copy;
    record->descr_len = static_cast<DWORD>(BtWideLength(text) + 1);
    return record;
}
