#include "win32/codepage.h"

#include "win32/errors.h"

#include <cstring>
#include <string>

namespace {

enum class Page { Utf8, Windows1252, Unknown };

Page PageOf(UINT cp) {
    switch (cp) {
        case CP_ACP:
        case CP_OEMCP:
        case CP_THREAD_ACP:
        case CP_UTF8:
            return Page::Utf8;
        case 1252:
            return Page::Windows1252;
        default:
            return Page::Unknown;
    }
}

// 0x80..0x9F of Windows-1252; the five unassigned bytes map to the C1 controls of the same
// value, as Windows does.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr char16_t kReplacement = 0xFFFD;

// Decodes UTF-8 into UTF-16; returns false at the first invalid sequence when `strict`.
bool DecodeUtf8(const unsigned char* s, size_t n, bool strict, std::u16string& out) {
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int length;
        char32_t cp;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0;  // no overlong forms
            if (b == 0xED)
                hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;  // nothing above U+10FFFF
        } else {
            if (strict)
                return false;
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // Take continuation bytes while they are valid; a broken sequence is replaced as a
        // whole (its valid prefix) by one U+FFFD.
        size_t j = i + 1;
        bool ok = true;
        for (int k = 1; k < length; ++k, ++j) {
            unsigned char c = j < n ? s[j] : 0;
            unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
            if (j >= n || c < min || c > max) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            if (strict)
                return false;
            out.push_back(kReplacement);
            i = j;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i = j;
    }
    return true;
}

bool EncodeUtf8(const char16_t* s, size_t n, bool strict, std::string& out) {
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (strict)
                return false;
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

void Decode1252(const unsigned char* s, size_t n, std::u16string& out) {
    for (size_t i = 0; i < n; ++i)
        out.push_back(s[i] >= 0x80 && s[i] < 0xA0 ? k1252High[s[i] - 0x80] : s[i]);
}

void Encode1252(const char16_t* s, size_t n, char defaultChar, bool& usedDefault,
                std::string& out) {
    for (size_t i = 0; i < n; ++i) {
        char16_t c = s[i];
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        int found = -1;
        for (int k = 0; k < 32; ++k)
            if (k1252High[k] == c)
                found = k;
        if (found >= 0) {
            out.push_back(static_cast<char>(0x80 + found));
        } else {
            out.push_back(defaultChar);
            usedDefault = true;
            // A surrogate pair is one character.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
                ++i;
        }
    }
}

template <class Unit>
int CopyOut(const std::basic_string<Unit>& converted, Unit* dest, int destSize) {
    if (converted.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int needed = static_cast<int>(converted.size());
    if (destSize == 0)
        return needed;
    if (needed > destSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dest, converted.data(), converted.size() * sizeof(Unit));
    return needed;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceBytes, LPWSTR dest,
                        int destChars) {
    Page page = PageOf(codePage);
    if (!source || sourceBytes == 0 || sourceBytes < -1 || destChars < 0 ||
        (destChars > 0 && !dest) || page == Page::Unknown) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = sourceBytes == -1 ? std::strlen(source) + 1 : static_cast<size_t>(sourceBytes);
    auto* bytes = reinterpret_cast<const unsigned char*>(source);
    std::u16string converted;
    if (page == Page::Utf8) {
        if (!DecodeUtf8(bytes, n, (flags & MB_ERR_INVALID_CHARS) != 0, converted)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        Decode1252(bytes, n, converted);
    }
    return CopyOut(converted, dest, destChars);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceChars, LPSTR dest,
                        int destBytes, LPCSTR defaultChar, BOOL* usedDefaultChar) {
    Page page = PageOf(codePage);
    if (!source || sourceChars == 0 || sourceChars < -1 || destBytes < 0 ||
        (destBytes > 0 && !dest) || page == Page::Unknown ||
        (page == Page::Utf8 && (defaultChar || usedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = static_cast<size_t>(sourceChars);
    if (sourceChars == -1) {
        n = 0;
        while (source[n])
            ++n;
        ++n;
    }
    std::string converted;
    if (page == Page::Utf8) {
        if (!EncodeUtf8(source, n, (flags & WC_ERR_INVALID_CHARS) != 0, converted)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        bool used = false;
        Encode1252(source, n, defaultChar ? *defaultChar : '?', used, converted);
        if (usedDefaultChar)
            *usedDefaultChar = used ? TRUE : FALSE;
    }
    return CopyOut(converted, dest, destBytes);
}

UINT GetACP() {
    return CP_UTF8;
}
UINT GetOEMCP() {
    return CP_UTF8;
}
BOOL IsValidCodePage(UINT codePage) {
    return PageOf(codePage) != Page::Unknown ? TRUE : FALSE;
}
