// morvane-reg: looks at and seeds the registry hives of $MORVANE_HOME.
//   morvane-reg import FILE            apply a REGEDIT4 text file ("-" reads standard input)
//   morvane-reg export KEYPATH         write a key tree as registry text to standard output
//   morvane-reg get KEY NAME           print one value ("@" names the default value)
//   morvane-reg set KEY NAME TYPE VALUE  TYPE: sz, dword, binary or a number; VALUE as text,
//                                        a number (dword) or hex bytes "01,02"
//   morvane-reg delete KEY [NAME]      delete one value, or the key with all its subkeys
#include "win32/reg_text.h"
#include "win32/registry.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: morvane-reg import FILE | export KEYPATH | get KEY NAME |\n"
                 "       set KEY NAME TYPE VALUE | delete KEY [NAME]\n");
    return 2;
}

int Report(LONG e, const std::string& what) {
    if (e == ERROR_SUCCESS)
        return 0;
    std::fprintf(stderr, "morvane-reg: %s: error %d\n", what.c_str(), static_cast<int>(e));
    return 1;
}

const char* ValueName(const std::string& name) {
    return name == "@" ? "" : name.c_str();
}

LONG OpenKey(const std::string& path, REGSAM access, bool create, HKEY& key) {
    HKEY root = nullptr;
    std::string sub;
    if (!RegSplitKeyPath(path, root, sub))
        return ERROR_BAD_PATHNAME;
    if (create)
        return RegCreateKeyExA(root, sub.c_str(), 0, nullptr, 0, access, nullptr, &key, nullptr);
    return RegOpenKeyExA(root, sub.c_str(), 0, access, &key);
}

int Import(const std::string& file) {
    std::string text;
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "morvane-reg: cannot read %s\n", file.c_str());
            return 1;
        }
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string error;
    LONG e = RegImportText(text, &error);
    if (!error.empty())
        std::fprintf(stderr, "morvane-reg: %s: %s\n", file.c_str(), error.c_str());
    return Report(e, "import " + file);
}

int Export(const std::string& path) {
    std::string out;
    LONG e = RegExportText(path, out);
    if (e == ERROR_SUCCESS)
        std::fwrite(out.data(), 1, out.size(), stdout);
    return Report(e, "export " + path);
}

int Get(const std::string& path, const std::string& name) {
    HKEY key = nullptr;
    LONG e = OpenKey(path, KEY_READ, false, key);
    if (e != ERROR_SUCCESS)
        return Report(e, path);
    DWORD type = 0, size = 0;
    e = RegQueryValueExA(key, ValueName(name), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data(size);
    if (e == ERROR_SUCCESS)
        e = RegQueryValueExA(key, ValueName(name), nullptr, &type, data.data(), &size);
    RegCloseKey(key);
    if (e == ERROR_SUCCESS)
        std::printf("%s\n", RegFormatValue(type, data.data(), size).c_str());
    return Report(e, path + " " + name);
}

int Set(const std::string& path, const std::string& name, const std::string& type,
        const std::string& value) {
    std::string text;
    if (type == "sz" || type == "REG_SZ") {
        text = "\"";
        for (char c : value) {
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        text += "\"";
    } else if (type == "dword" || type == "REG_DWORD") {
        char* end = nullptr;
        unsigned long v = std::strtoul(value.c_str(), &end, 0);
        if (value.empty() || *end != '\0' || v > 0xFFFFFFFFul)
            return Usage();
        char buf[24];
        std::snprintf(buf, sizeof buf, "dword:%08lx", v);
        text = buf;
    } else if (type == "binary" || type == "REG_BINARY") {
        text = "hex:" + value;
    } else {
        char* end = nullptr;
        unsigned long n = std::strtoul(type.c_str(), &end, 0);
        if (type.empty() || *end != '\0' || n > 0xFFFFFFFFul)
            return Usage();
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%lx):", n);
        text = buf + value;
    }
    DWORD parsedType = 0;
    std::string data;
    if (!RegParseValue(text, parsedType, data))
        return Usage();
    HKEY key = nullptr;
    LONG e = OpenKey(path, KEY_WRITE, true, key);
    if (e != ERROR_SUCCESS)
        return Report(e, path);
    e = RegSetValueExA(key, ValueName(name), 0, parsedType,
                       reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return Report(e, path + " " + name);
}

int Delete(const std::string& path, const char* name) {
    if (name == nullptr) {
        HKEY root = nullptr;
        std::string sub;
        if (!RegSplitKeyPath(path, root, sub) || sub.empty())
            return Report(ERROR_BAD_PATHNAME, path);
        return Report(RegDeleteTreeA(root, sub.c_str()), path);
    }
    HKEY key = nullptr;
    LONG e = OpenKey(path, KEY_WRITE, false, key);
    if (e != ERROR_SUCCESS)
        return Report(e, path);
    e = RegDeleteValueA(key, ValueName(name));
    RegCloseKey(key);
    return Report(e, path + " " + name);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return Usage();
    std::string command = argv[1];
    if (command == "import" && argc == 3)
        return Import(argv[2]);
    if (command == "export" && argc == 3)
        return Export(argv[2]);
    if (command == "get" && argc == 4)
        return Get(argv[2], argv[3]);
    if (command == "set" && argc == 6)
        return Set(argv[2], argv[3], argv[4], argv[5]);
    if (command == "delete" && (argc == 3 || argc == 4))
        return Delete(argv[2], argc == 4 ? argv[3] : nullptr);
    return Usage();
}
