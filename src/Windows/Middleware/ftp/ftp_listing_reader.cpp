#include "Windows/Middleware/ftp/ftp_listing_reader.h"

#include <algorithm>
#include <cstring>

#include "obexapps/bt_file.h"
#include "platform/trace.h"
#include "stack/obex/obex_trace.h"
#include "win32/codepage.h"

namespace {

constexpr char kSourceFile[] = "Windows\\Middleware\\ftp\\ftpclient";
constexpr char kDeclaration[] = "<?xml version=\"1.0\"?>";
constexpr char kDeclarationUcs2[] = "<?xml version=\"1.0\" encoding=\"ISO-10646-UCS-2\"?>";
constexpr size_t kShort = sizeof kDeclaration - 1;     // 21
constexpr size_t kLong = sizeof kDeclarationUcs2 - 1;  // 48

#define READER_TRACE(text, ...) \
    OBEX_TRACE(4, "%s: %d: " text, kSourceFile, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

bool StartsWith(const BYTE* data, size_t length, const char* text, size_t n) {
    return length >= n && std::memcmp(data, text, n) == 0;
}

// The declaration as UCS-2 units in the given byte order.
bool StartsWithUnits(const BYTE* data, size_t length, const char* text, size_t n, bool big) {
    if (length < 2 * n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        const BYTE hi = big ? data[2 * i] : data[2 * i + 1];
        const BYTE lo = big ? data[2 * i + 1] : data[2 * i];
        if (hi != 0 || lo != static_cast<BYTE>(text[i])) {
            return false;
        }
    }
    return true;
}

void AppendSingleBytes(const BYTE* data, size_t length, std::u16string* out) {
    if (length == 0) {
        return;
    }
    const char* text = reinterpret_cast<const char*>(data);
    const int n = MultiByteToWideChar(Utf8CodePage, 0, text, static_cast<int>(length), nullptr, 0);
    if (n <= 0) {
        return;
    }
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(n));
    MultiByteToWideChar(Utf8CodePage, 0, text, static_cast<int>(length), out->data() + at, n);
}

// UCS-2 units; a last odd byte is dropped.
void AppendUnits(const BYTE* data, size_t length, bool big, std::u16string* out) {
    for (size_t i = 0; i + 1 < length; i += 2) {
        out->push_back(big ? static_cast<char16_t>((data[i] << 8) | data[i + 1])
                           : static_cast<char16_t>((data[i + 1] << 8) | data[i]));
    }
}

}  // namespace

bool FtpDecodeFolderListing(const BYTE* data, size_t length, std::u16string* text) {
    text->clear();
    size_t header_chars = 0;
    if (data == nullptr) {
        length = 0;
    }
    const bool mark = length >= 2 && ((data[0] == 0xFE && data[1] == 0xFF) ||
                                      (data[0] == 0xFF && data[1] == 0xFE));
    if (mark) {
        const bool big = data[0] == 0xFE;
        READER_TRACE("%s", big ? "Folder Listing with BE BOM" : "Folder Listing with LE BOM");
        if (big) {
            READER_TRACE("Byte Swapping required");
        }
        const BYTE* rest = data + 2;
        const size_t left = length - 2;
        size_t header = 0;
        bool units = false;
        if (StartsWith(rest, left, kDeclarationUcs2, kLong)) {
            READER_TRACE("UTF8 XML Decl w/ISO-10646-UCS-2 encoding attr");
            header = kLong;
        } else if (StartsWith(rest, left, kDeclaration, kShort)) {
            READER_TRACE("UTF8 XML Decl");
            header = kShort;
        } else if (StartsWithUnits(rest, left, kDeclarationUcs2, kLong, big)) {
            READER_TRACE("UTF16 XML Decl w/ISO-10646-UCS-2 encoding attr");
            header = kLong;
            units = true;
        } else if (StartsWithUnits(rest, left, kDeclaration, kShort, big)) {
            READER_TRACE("UTF16 XML Decl");
            header = kShort;
            units = true;
        } else {
            READER_TRACE("Cannot determine Folder Listing format");
            return false;
        }
        const size_t header_bytes = units ? 2 * header : header;
        if (units) {
            AppendUnits(rest, header_bytes, big, text);
        } else {
            AppendSingleBytes(rest, header_bytes, text);
        }
        header_chars = text->size();
        READER_TRACE("%s", big ? "BE UTF16 Folder Listing body" : "LE UTF16 Folder Listing body");
        AppendUnits(rest + header_bytes, left - header_bytes, big, text);
    } else if (StartsWith(data, length, kDeclaration, kShort)) {
        READER_TRACE("UTF8 XML Decl");
        AppendSingleBytes(data, length, text);
    } else if (StartsWith(data, length, kDeclarationUcs2, kLong) && length >= kLong + 5) {
        const BYTE* b = data + kLong;
        const bool big = b[0] == 0 && b[1] != 0 && b[2] == 0 && b[3] != 0 && b[4] == 0;
        const bool little = b[0] != 0 && b[1] == 0 && b[2] != 0 && b[3] == 0 && b[4] != 0;
        if (big || little) {
            READER_TRACE("UTF8 XML Decl w/ISO-10646-UCS-2 encoding attr");
            if (big) {
                READER_TRACE("Byte-swapping Folder Listing");
            }
            AppendSingleBytes(data, kLong, text);
            header_chars = text->size();
            AppendUnits(b, length - kLong, big, text);
        } else {
            READER_TRACE("Cannot determine Folder Listing format - assuming UTF8");
            AppendSingleBytes(data, length, text);
        }
    } else {
        READER_TRACE("Cannot determine Folder Listing format - assuming UTF8");
        AppendSingleBytes(data, length, text);
    }
    // The text ends at its first NUL (the writer's UTF-8 form ends in two zero bytes).
    const size_t nul = text->find(u'\0');
    if (nul != std::u16string::npos) {
        text->resize(nul);
    }
    header_chars = std::min(header_chars, text->size());
    READER_TRACE("Folder Listing: %d Header Chars, %d Body Chars", static_cast<int>(header_chars),
                 static_cast<int>(text->size() - header_chars));
    return true;
}
