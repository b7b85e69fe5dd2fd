#include "win32/reg_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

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

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Reads a quoted string starting at text[pos] == '"'; pos ends after the closing quote.
bool Unquote(const std::string& text, size_t& pos, std::string& out) {
    if (pos >= text.size() || text[pos] != '"')
        return false;
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '\\' && pos + 1 < text.size()) {
            out += text[++pos];
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            out += c;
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
        while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])))
            ++i;
        if (i - start == 0 || i - start > 2)
            return false;
        data += static_cast<char>(std::stoi(text.substr(start, i - start), nullptr, 16));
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

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

void ExportKey(HKEY key, const std::string& path, std::string& out) {
    out += "\n[" + path + "]\n";
    for (DWORD i = 0;; ++i) {
        char name[kMaxRegValueNameLength + 1];
        DWORD nameLen = sizeof name;
        DWORD type = 0, size = 0;
        if (RegEnumValueA(key, i, name, &nameLen, nullptr, &type, nullptr, &size) != 0)
            break;
        std::vector<BYTE> data(size);
        nameLen = sizeof name;
        if (RegEnumValueA(key, i, name, &nameLen, nullptr, &type, data.data(), &size) != 0)
            break;
        out += (name[0] == '\0' ? std::string("@") : Quote(name)) + "=" +
               RegFormatValue(type, data.data(), size) + "\n";
    }
    for (DWORD i = 0;; ++i) {
        char name[kMaxRegKeyNameLength + 1];
        DWORD len = sizeof name;
        if (RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) != 0)
            continue;
        ExportKey(sub, path + "\\" + name, out);
        RegCloseKey(sub);
    }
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
        std::memchr(data, 0, size - 1) == nullptr && std::memchr(data, '\n', size) == nullptr)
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
    if (!text.empty() && text[0] == '"') {
        size_t pos = 0;
        if (!Unquote(text, pos, data) || !Trim(text.substr(pos)).empty())
            return false;
        data += '\0';
        type = REG_SZ;
        return true;
    }
    if (text.rfind("dword:", 0) == 0) {
        std::string digits = Trim(text.substr(6));
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        DWORD v = static_cast<DWORD>(std::stoul(digits, nullptr, 16));
        data.assign(reinterpret_cast<const char*>(&v), 4);
        type = REG_DWORD;
        return true;
    }
    if (text.rfind("hex:", 0) == 0) {
        type = REG_BINARY;
        return ParseHexBytes(text.substr(4), data);
    }
    if (text.rfind("hex(", 0) == 0) {
        size_t close = text.find("):");
        if (close == std::string::npos)
            return false;
        std::string number = text.substr(4, close - 4);
        if (number.empty() || number.size() > 8 ||
            number.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        type = static_cast<DWORD>(std::stoul(number, nullptr, 16));
        return ParseHexBytes(text.substr(close + 2), data);
    }
    return false;
}

LONG RegImportText(const std::string& text, std::string* error) {
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    HKEY current = nullptr;
    LONG result = ERROR_SUCCESS;
    auto fail = [&](int at, const std::string& why) {
        if (error != nullptr)
            *error = "line " + std::to_string(at) + ": " + why;
        result = ERROR_INVALID_DATA;
    };
    while (result == ERROR_SUCCESS && std::getline(in, raw)) {
        int at = ++lineNo;
        std::string line = Trim(raw);
        // hex values may go on over several lines ending in a backslash
        while (!line.empty() && line.back() == '\\' && line.find('=') != std::string::npos &&
               line[0] != '[' && std::getline(in, raw)) {
            ++lineNo;
            line.pop_back();
            line += Trim(raw);
        }
        if (line.empty() || line[0] == ';')
            continue;
        if (at == 1 && (line == "REGEDIT4" || line == "Windows Registry Editor Version 5.00"))
            continue;
        if (line[0] == '[') {
            if (line.back() != ']') {
                fail(at, "unterminated key");
                break;
            }
            if (current != nullptr)
                RegCloseKey(current);
            current = nullptr;
            bool remove = line.size() > 2 && line[1] == '-';
            std::string path = line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2));
            HKEY root = nullptr;
            std::string sub;
            if (!RegSplitKeyPath(path, root, sub) || (remove && sub.empty())) {
                fail(at, "unknown key " + path);
                break;
            }
            if (remove) {
                LONG e = RegDeleteTreeA(root, sub.c_str());
                if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND)
                    result = e;
                continue;
            }
            LONG e = RegCreateKeyExA(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                     &current, nullptr);
            if (e != ERROR_SUCCESS)
                result = e;
            continue;
        }
        std::string name;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (!Unquote(line, pos, name)) {
            fail(at, "expected a value name");
            break;
        }
        std::string rest = Trim(line.substr(pos));
        if (rest.empty() || rest[0] != '=') {
            fail(at, "expected '='");
            break;
        }
        if (current == nullptr) {
            fail(at, "value outside a key");
            break;
        }
        std::string value = Trim(rest.substr(1));
        if (value == "-") {
            LONG e = RegDeleteValueA(current, name.c_str());
            if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND)
                result = e;
            continue;
        }
        DWORD type = 0;
        std::string data;
        if (!RegParseValue(value, type, data)) {
            fail(at, "malformed value of \"" + name + "\"");
            break;
        }
        LONG e = RegSetValueExA(current, name.c_str(), 0, type,
                                reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size()));
        if (e != ERROR_SUCCESS)
            result = e;
    }
    if (current != nullptr)
        RegCloseKey(current);
    return result;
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
    ExportKey(key, SpelledPath(root, sub), out);
    RegCloseKey(key);
    return ERROR_SUCCESS;
}
