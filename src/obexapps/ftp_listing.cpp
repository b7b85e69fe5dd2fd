#include "obexapps/ftp_listing.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "obexapps/bt_file.h"
#include "stack/obex/obex_trace.h"
#include "win32/codepage.h"

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\"?>";
constexpr char kDeclarationUcs2[] = "<?xml version=\"1.0\" encoding=\"ISO-10646-UCS-2\"?>";
constexpr char kDoctype[] =
    "\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
    "<folder-listing version=\"1.0\">\n";
constexpr char kParent[] = "<parent-folder/>\n";
constexpr char kClosing[] = "</folder-listing>\n";

enum Encoding { kUtf8 = 0, kUcs2 = 3 };

// The choice made when the last listing started; continuation blocks use it.
std::atomic<int> g_prologForm{0};
std::atomic<int> g_bodyEncoding{kUtf8};

// Room an entry needs beyond its name's bytes.
DWORD EntryOverhead(bool folder, int encoding) {
    if (encoding == kUtf8) {
        return folder ? 148 : 262;
    }
    return folder ? 297 : 525;
}

class Writer {
  public:
    Writer(BYTE* buffer, DWORD size, int encoding)
        : buffer_(buffer), size_(size), encoding_(encoding) {}

    DWORD left() const { return size_ - used_; }
    DWORD used() const { return used_; }

    bool Bytes(const void* data, DWORD n) {
        if (n > left()) {
            return false;
        }
        std::memcpy(buffer_ + used_, data, n);
        used_ += n;
        return true;
    }
    // ASCII text in the body encoding.
    bool Text(const char* text) { return Wide(Widen(text)); }
    bool Wide(const std::u16string& text) {
        std::string bytes = Encode(text, encoding_);
        return Bytes(bytes.data(), static_cast<DWORD>(bytes.size()));
    }

    static std::u16string Widen(const char* text) {
        std::u16string out;
        for (const char* p = text; *p != '\0'; ++p) {
            out.push_back(static_cast<unsigned char>(*p));
        }
        return out;
    }
    static std::string Encode(const std::u16string& text, int encoding) {
        std::string out;
        if (encoding == kUcs2) {
            for (char16_t c : text) {
                out.push_back(static_cast<char>(c >> 8));
                out.push_back(static_cast<char>(c & 0xFF));
            }
            return out;
        }
        if (text.empty()) {
            return out;
        }
        int n = WideCharToMultiByte(Utf8CodePage, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (n > 0) {
            WideCharToMultiByte(Utf8CodePage, 0, text.data(), static_cast<int>(text.size()),
                                out.data(), n, nullptr, nullptr);
        }
        return out;
    }

  private:
    BYTE* buffer_;
    DWORD size_;
    DWORD used_ = 0;
    int encoding_;
};

// A name as the value of an attribute in double quotes.
std::u16string Escaped(const std::u16string& name) {
    std::u16string out;
    for (char16_t c : name) {
        switch (c) {
            case u'&':
                out += u"&amp;";
                break;
            case u'<':
                out += u"&lt;";
                break;
            case u'>':
                out += u"&gt;";
                break;
            case u'"':
                out += u"&quot;";
                break;
            case u'\'':
                out += u"&apos;";
                break;
            default:
                out.push_back(c);
                break;
        }
    }
    return out;
}

std::string TimeText(DWORD seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm fields {};
    gmtime_r(&t, &fields);
    char text[80];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                  fields.tm_sec);
    return text;
}

std::u16string EntryText(const BtFolderEntry& entry, const std::u16string& escaped_name) {
    const bool folder = entry.info.isFile == 0;
    char attributes[256];
    const std::string modified = TimeText(entry.info.modified);
    const std::string created = TimeText(entry.info.created);
    const std::string accessed = TimeText(entry.info.accessed);
    std::snprintf(attributes, sizeof attributes,
                  "\" size=\"%d\" user-perm=\"%s\" modified=\"%s\" created=\"%s\" "
                  "accessed=\"%s\"/>\n",
                  static_cast<int>(entry.info.size), entry.info.permissions == 1 ? "R" : "RWD",
                  modified.c_str(), created.c_str(), accessed.c_str());
    std::u16string text = Writer::Widen(folder ? "<folder name=\"" : "<file name=\"");
    text += escaped_name;
    text += Writer::Widen(attributes);
    return text;
}

bool WriteProlog(Writer& out, int form, bool at_root) {
    static const BYTE kMark[] = {0xFE, 0xFF};
    bool ok = true;
    switch (form) {
        case 0:
            ok = out.Bytes(kDeclaration, sizeof kDeclaration - 1);
            break;
        case 1:
            ok = out.Bytes(kMark, 2) && out.Bytes(kDeclaration, sizeof kDeclaration - 1);
            break;
        case 2:
            ok = out.Bytes(kMark, 2) && out.Text(kDeclaration);
            break;
        default:
            ok = out.Bytes(kDeclarationUcs2, sizeof kDeclarationUcs2 - 1);
            break;
    }
    ok = ok && out.Text(kDoctype);
    if (ok && !at_root) {
        ok = out.Text(kParent);
    }
    return ok;
}

}  // namespace

DWORD ftp_build_folder_listing(const WCHAR* folder, bool at_root, DWORD start_index, BYTE* buffer,
                               DWORD buffer_size, DWORD* length, DWORD format) {
    *length = 0;
    std::vector<BtFolderEntry> entries;
    if (!btFolderExists(folder) || !btListFolder(folder, &entries)) {
        return 0;
    }
    if (start_index == 0) {
        OBEX_TRACE(4, "FTP: Producing FTP Folder Listing using format %d", static_cast<int>(format));
        if (format == 0) {
            g_prologForm = 0;
            g_bodyEncoding = kUtf8;
        } else if (format <= 3) {
            g_prologForm = static_cast<int>(format);
            g_bodyEncoding = kUcs2;
        }
    }
    const int encoding = g_bodyEncoding;
    Writer out(buffer, buffer_size, encoding);
    if (start_index == 0) {
        if (!WriteProlog(out, g_prologForm, at_root)) {
            return 0;  // not even the prolog fits
        }
        start_index = 1;
    }
    for (DWORD index = start_index; index <= entries.size(); ++index) {
        const BtFolderEntry& entry = entries[index - 1];
        const std::u16string escaped = Escaped(entry.name);
        const DWORD name_bytes = static_cast<DWORD>(Writer::Encode(escaped, encoding).size());
        const DWORD needed = name_bytes + EntryOverhead(entry.info.isFile == 0, encoding);
        if (needed >= out.left() || !out.Wide(EntryText(entry, escaped))) {
            *length = out.used();
            return index;
        }
    }
    const DWORD closing = encoding == kUtf8 ? 19 : 38;
    if (out.left() > closing) {
        out.Text(kClosing);
        if (encoding == kUtf8) {
            static const BYTE kZeros[2] = {0, 0};
            out.Bytes(kZeros, 2);
        }
        *length = out.used();
        return 0;
    }
    *length = out.used();
    return static_cast<DWORD>(entries.size()) + 1;
}
