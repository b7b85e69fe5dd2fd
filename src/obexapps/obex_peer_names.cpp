#include "obexapps/obex_peer_names.h"

bool ObexIsPlainName(const WCHAR* name, DWORD units) {
    if (name == nullptr || units < 2 || name[units - 1] != 0) {
        return false;
    }
    for (DWORD i = 0; i + 1 < units; ++i) {
        const WCHAR c = name[i];
        if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\' || c == u':') {
            return false;  // NUL, control characters and separators of any system
        }
    }
    const bool dot = units == 2 && name[0] == u'.';
    const bool dot_dot = units == 3 && name[0] == u'.' && name[1] == u'.';
    return !dot && !dot_dot;
}

ObexNameFault ObexCheckName(const tOBEX_HEADERS* h, size_t maxUnits) {
    if (h == nullptr || (h->flags & OBEX_HDR_NAME) == 0 || h->name == nullptr || h->name_len == 0 ||
        h->name[0] == 0) {
        return ObexNameFault::kMissing;
    }
    if (h->name_len > maxUnits) {
        return ObexNameFault::kTooLong;
    }
    return ObexIsPlainName(h->name, h->name_len) ? ObexNameFault::kNone : ObexNameFault::kNotPlain;
}
