// BSTR: a UTF-16 string with its byte length stored in the 32-bit word before the first unit
// and a terminating NUL after the last. A null BSTR is a valid empty string.
#pragma once

#include "win32/com/interfaces.h"

#include <string>
#include <string_view>

using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
// Copies `length` units from `text`; with a null `text` the string is `length` zero units.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

namespace com {

// Conversions between BSTRs and UTF-8 for the D-Bus side and for tests. Ill-formed UTF-16
// (a lone surrogate) becomes U+FFFD; ill-formed UTF-8 bytes become U+FFFD each.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
inline std::string BstrToUtf8(BSTR text) {
    return Utf16ToUtf8({text, SysStringLen(text)});
}
BSTR BstrFromUtf8(std::string_view text);

}  // namespace com
