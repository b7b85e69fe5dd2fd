#include "win32/reg_text.h"

#include "win32/hex_digit.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using win32::HexDigitValue;

struct RootName {
    const char* name;
    HKEY key;
};
const RootName kRoots[] = {{"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {"HKLM", HKEY_LOCAL_MACHINE},
                           {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},   {"HKCU", HKEY_CURRENT_USER},
                           {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {"HKCR", HKEY_CLASSES_ROOT}};

bool EqualNoCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Bytes that cannot stand as themselves on a line of registry text.
bool IsControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (IsControl(c)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Reads a quoted string starting at text[pos] == '"'; pos ends after the closing quote. Inside,
// \" \\ and \xHH (two hex digits) stand for one byte each; any other escape is refused.
bool Unquote(const std::string& text, size_t& pos, std::string& out) {
    if (pos >= text.size() || text[pos] != '"')
        return false;
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos + 1 >= text.size())
            return false;
        char next = text[++pos];
        if (next == '"' || next == '\\') {
            out += next;
        } else if (next == 'x' && pos + 2 < text.size() && HexDigitValue(text[pos + 1]) >= 0 &&
                   HexDigitValue(text[pos + 2]) >= 0) {
            out +=
                static_cast<char>(HexDigitValue(text[pos + 1]) * 16 + HexDigitValue(text[pos + 2]));
            pos += 2;
        } else {
            return false;
        }
    }
    return false;
}

bool ParseHexBytes(const std::string& text, std::string& data) {
    data.clear();
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size())
            break;
        size_t start = i;
        int value = 0;
        for (; i < text.size() && HexDigitValue(text[i]) >= 0; ++i) {
            if (i - start == 2)
                return false;  // a byte has at most two digits
            value = value * 16 + HexDigitValue(text[i]);
        }
        if (i == start)
            return false;
        data += static_cast<char>(value);
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i < text.size()) {
            if (text[i] != ',')
                return false;
            ++i;
        }
    }
    return true;
}

// Up to 8 (or 16) hex digits, as after "dword:" and in "hex(N):".
bool ParseHexNumber(const std::string& digits, size_t maxDigits, uint64_t& value) {
    if (digits.empty() || digits.size() > maxDigits)
        return false;
    value = 0;
    for (char c : digits) {
        int d = HexDigitValue(c);
        if (d < 0)
            return false;
        value = value * 16 + static_cast<uint64_t>(d);
    }
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// A path as shown in a message: as it is unless it holds a byte that cannot be shown.
std::string Printable(const std::string& path) {
    for (char c : path)
        if (IsControl(c))
            return Quote(path);
    return path;
}

// A key's section line. A path holding a byte that cannot stand on the line is written as a
// quoted string, with the same escapes as names.
std::string SectionLine(const std::string& path) {
    for (char c : path)
        if (IsControl(c))
            return "[" + Quote(path) + "]\n";
    return "[" + path + "]\n";
}

// Writes the section of one key with its values.
LONG ExportValues(HKEY key, const std::string& path, std::string& out) {
    out += "\n" + SectionLine(path);
    std::vector<char> name;
    std::vector<BYTE> data;
    for (DWORD i = 0;;) {
        if (name.empty()) {
            // Room for the longest name and data; grown again if a value grows meanwhile.
            DWORD maxName = 0, maxData = 0;
            if (LONG e = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, &maxName, &maxData, nullptr, nullptr))
                return e;
            name.resize(maxName + 1);
            data.resize(maxData);
        }
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0, size = static_cast<DWORD>(data.size());
        LONG e =
            RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &size);
        if (e == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (e == ERROR_MORE_DATA) {
            name.clear();
            continue;
        }
        if (e != ERROR_SUCCESS)
            return e;
        std::string valueName(name.data(), nameLength);
        out += (valueName.empty() ? std::string("@") : Quote(valueName)) + "=" +
               RegFormatValue(type, data.data(), size) + "\n";
        ++i;
    }
}

// Writes a key and everything below it, depth first with subkeys in their enumeration order.
// The walk keeps its own stack so that a deep tree costs heap, not call frames.
LONG ExportTree(HKEY top, std::string path, std::string& out) {
    struct Frame {
        HKEY key;
        size_t pathLength;
        DWORD nextSubkey;
    };
    std::vector<Frame> stack;
    auto closeAll = [&] {
        for (const Frame& f : stack)
            if (f.key != top)
                RegCloseKey(f.key);
    };
    if (LONG e = ExportValues(top, path, out))
        return e;
    stack.push_back({top, path.size(), 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        char sub[kMaxRegKeyNameLength + 1];
        DWORD length = sizeof sub;
        LONG e = RegEnumKeyExA(frame.key, frame.nextSubkey++, sub, &length, nullptr, nullptr,
                               nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS) {
            if (frame.key != top)
                RegCloseKey(frame.key);
            stack.pop_back();
            continue;
        }
        HKEY child = nullptr;
        if (e == ERROR_SUCCESS)
            e = RegOpenKeyExA(frame.key, sub, 0, KEY_READ, &child);
        if (e == ERROR_FILE_NOT_FOUND)
            continue;  // deleted since it was listed
        path.resize(frame.pathLength);
        path += '\\';
        path += sub;
        if (e == ERROR_SUCCESS)
            e = ExportValues(child, path, out);
        if (e != ERROR_SUCCESS) {
            if (child != nullptr)
                RegCloseKey(child);
            closeAll();
            return e;
        }
        stack.push_back({child, path.size(), 0});
    }
    return ERROR_SUCCESS;
}

// The path as stored: the root's full name and each key name with the spelling it was created
// with, whatever case the caller typed.
std::string SpelledPath(HKEY root, const std::string& sub) {
    std::string out;
    for (const auto& r : kRoots) {
        if (r.key == root) {
            out = r.name;
            break;
        }
    }
    HKEY parent = root;
    size_t start = 0;
    while (start < sub.size()) {
        size_t end = sub.find('\\', start);
        if (end == std::string::npos)
            end = sub.size();
        std::string name = sub.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        for (DWORD i = 0;; ++i) {
            char stored[kMaxRegKeyNameLength + 1];
            DWORD len = sizeof stored;
            if (RegEnumKeyExA(parent, i, stored, &len, nullptr, nullptr, nullptr, nullptr) != 0)
                break;
            if (EqualNoCase(name, stored)) {
                name = stored;
                break;
            }
        }
        out += "\\" + name;
        HKEY child = nullptr;
        if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, &child) != 0)
            break;
        if (parent != root)
            RegCloseKey(parent);
        parent = child;
    }
    if (parent != root)
        RegCloseKey(parent);
    return out;
}

size_t PathDepth(const std::string& sub) {
    if (sub.empty())
        return 0;
    size_t depth = 1;
    for (size_t i = 0; i + 1 < sub.size(); ++i)
        depth += sub[i] == '\\';
    return depth;
}

// One import: the lines applied in order to the key of the section they stand in.
class Importer {
  public:
    explicit Importer(const std::string& text) : text_(text) {}
    ~Importer() { CloseCurrent(); }
    Importer(const Importer&) = delete;
    Importer& operator=(const Importer&) = delete;

    LONG Run(std::string* error) {
        std::string line;
        while (NextLine(line)) {
            if (line.empty() || line[0] == ';')
                continue;
            if (lineNo_ == 1 &&
                (line == "REGEDIT4" || line == "Windows Registry Editor Version 5.00"))
                continue;
            std::string why;
            LONG e = line[0] == '[' ? Section(line, why) : Value(line, why);
            if (e != ERROR_SUCCESS) {
                if (error != nullptr)
                    *error = "line " + std::to_string(at_) + ": " + why;
                return e;
            }
        }
        return ERROR_SUCCESS;
    }

  private:
    // The next logical line, trimmed; hex values may go on over lines that end in a backslash.
    bool NextLine(std::string& line) {
        if (!ReadRaw(line))
            return false;
        at_ = lineNo_;
        std::string more;
        while (!line.empty() && line.back() == '\\' && line.find('=') != std::string::npos &&
               line[0] != '[' && ReadRaw(more)) {
            line.pop_back();
            line += more;
        }
        return true;
    }
    bool ReadRaw(std::string& line) {
        if (pos_ >= text_.size())
            return false;
        size_t end = text_.find('\n', pos_);
        if (end == std::string::npos)
            end = text_.size();
        line = Trim(text_.substr(pos_, end - pos_));
        pos_ = end + 1;
        ++lineNo_;
        return true;
    }

    void CloseCurrent() {
        if (current_ != nullptr)
            RegCloseKey(current_);
        current_ = nullptr;
    }

    LONG Section(const std::string& line, std::string& why) {
        CloseCurrent();
        if (line.size() < 2 || line.back() != ']') {
            why = "unterminated key";
            return ERROR_INVALID_DATA;
        }
        const bool remove = line[1] == '-';
        std::string path = line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2));
        if (!path.empty() && path[0] == '"') {
            size_t pos = 0;
            std::string unquoted;
            if (!Unquote(path, pos, unquoted) || pos != path.size()) {
                why = "malformed quoted key";
                return ERROR_INVALID_DATA;
            }
            path = unquoted;
        }
        HKEY root = nullptr;
        std::string sub;
        if (!RegSplitKeyPath(path, root, sub) || (remove && sub.empty())) {
            why = "unknown key " + Printable(path);
            return ERROR_INVALID_DATA;
        }
        if (path.find('\0') != std::string::npos) {
            why = "bad key name in " + Printable(path);
            return ERROR_INVALID_DATA;
        }
        if (PathDepth(sub) > kMaxRegKeyDepth) {
            why = "key deeper than " + std::to_string(kMaxRegKeyDepth) + " levels";
            return ERROR_INVALID_DATA;
        }
        LONG e = remove ? RegDeleteTreeA(root, sub.c_str())
                        : RegCreateKeyExA(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                          &current_, nullptr);
        if (remove && e == ERROR_FILE_NOT_FOUND)
            e = ERROR_SUCCESS;
        if (e == ERROR_BAD_PATHNAME || (!remove && e == ERROR_INVALID_PARAMETER)) {
            why = "bad key name in " + Printable(path);
            return ERROR_INVALID_DATA;
        }
        why = "key " + Printable(path);
        return e;
    }

    LONG Value(const std::string& line, std::string& why) {
        std::string name;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (!Unquote(line, pos, name)) {
            why = "expected a value name";
            return ERROR_INVALID_DATA;
        }
        std::string rest = Trim(line.substr(pos));
        if (rest.empty() || rest[0] != '=') {
            why = "expected '='";
            return ERROR_INVALID_DATA;
        }
        if (current_ == nullptr) {
            why = "value outside a key";
            return ERROR_INVALID_DATA;
        }
        if (name.size() > kMaxRegValueNameLength || name.find('\0') != std::string::npos) {
            why = "bad value name " + Quote(name);
            return ERROR_INVALID_DATA;
        }
        std::string value = Trim(rest.substr(1));
        why = "value " + Quote(name);
        if (value == "-") {
            LONG e = RegDeleteValueA(current_, name.c_str());
            return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
        }
        DWORD type = 0;
        std::string data;
        if (!RegParseValue(value, type, data)) {
            why = "malformed value of " + Quote(name);
            return ERROR_INVALID_DATA;
        }
        return RegSetValueExA(current_, name.c_str(), 0, type,
                              reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size()));
    }

    const std::string& text_;
    size_t pos_ = 0;
    int lineNo_ = 0;  // lines read so far
    int at_ = 0;      // where the logical line being applied starts
    HKEY current_ = nullptr;
};

}  // namespace

bool RegSplitKeyPath(const std::string& path, HKEY& root, std::string& sub) {
    size_t slash = path.find('\\');
    std::string head = path.substr(0, slash);
    sub = slash == std::string::npos ? "" : path.substr(slash + 1);
    for (const auto& r : kRoots) {
        if (EqualNoCase(head, r.name)) {
            root = r.key;
            return true;
        }
    }
    return false;
}

std::string RegFormatValue(DWORD type, const BYTE* data, DWORD size) {
    if (type == REG_SZ && size > 0 && data[size - 1] == 0 &&
        std::memchr(data, 0, size - 1) == nullptr)
        return Quote(std::string(reinterpret_cast<const char*>(data), size - 1));
    char buf[32];
    if (type == REG_DWORD && size == 4) {
        DWORD v = static_cast<DWORD>(data[0]) | data[1] << 8 | data[2] << 16 |
                  static_cast<DWORD>(data[3]) << 24;
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        return buf;
    }
    std::string out;
    if (type == REG_BINARY) {
        out = "hex:";
    } else {
        std::snprintf(buf, sizeof buf, "hex(%x):", type);
        out = buf;
    }
    for (DWORD i = 0; i < size; ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "%02x" : ",%02x", data[i]);
        out += buf;
    }
    return out;
}

bool RegParseValue(const std::string& text, DWORD& type, std::string& data) {
    uint64_t number = 0;
    if (!text.empty() && text[0] == '"') {
        size_t pos = 0;
        if (!Unquote(text, pos, data) || !Trim(text.substr(pos)).empty())
            return false;
        data += '\0';
        type = REG_SZ;
        return true;
    }
    if (text.rfind("dword:", 0) == 0) {
        if (!ParseHexNumber(Trim(text.substr(6)), 8, number))
            return false;
        const BYTE bytes[4] = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8),
                               static_cast<BYTE>(number >> 16), static_cast<BYTE>(number >> 24)};
        data.assign(reinterpret_cast<const char*>(bytes), 4);
        type = REG_DWORD;
        return true;
    }
    if (text.rfind("hex:", 0) == 0) {
        type = REG_BINARY;
        return ParseHexBytes(text.substr(4), data);
    }
    if (text.rfind("hex(", 0) == 0) {
        size_t close = text.find("):");
        if (close == std::string::npos || !ParseHexNumber(text.substr(4, close - 4), 8, number))
            return false;
        type = static_cast<DWORD>(number);
        return ParseHexBytes(text.substr(close + 2), data);
    }
    return false;
}

LONG RegImportText(const std::string& text, std::string* error) {
    return RegRunAtomically([&] { return Importer(text).Run(error); });
}

LONG RegExportText(const std::string& path, std::string& out) {
    HKEY root = nullptr;
    std::string sub;
    if (!RegSplitKeyPath(path, root, sub))
        return ERROR_BAD_PATHNAME;
    HKEY key = nullptr;
    LONG e = RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ, &key);
    if (e != ERROR_SUCCESS)
        return e;
    out = "REGEDIT4\n";
    e = ExportTree(key, SpelledPath(root, sub), out);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS)
        out.clear();
    return e;
}
