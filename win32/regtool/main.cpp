// morvane-reg: looks at and seeds the registry hives of a Morvane home. See Help() for its
// command line; exit status 0 on success, 1 when the registry refuses or fails, 2 for a command
// line that cannot be used.
#include "win32/error_text.h"
#include "win32/home.h"
#include "win32/reg_text.h"
#include "win32/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr char kVersion[] = "0.1";

void Help() {
    std::fputs(
        R"(Usage: morvane-reg [OPTION]... COMMAND [ARGUMENT]...
Look at and change the registry hives of a Morvane home: the machine hive
($MORVANE_HOME/machine.db) and the user hive ($MORVANE_HOME/user.db).

Commands:
  import FILE               apply a REGEDIT4 registry text file ("-" reads standard
                              input): all of it, or on any error none of it
  export KEY                write KEY with its values and all its subkeys as registry
                              text to standard output
  get KEY NAME              print the value NAME of KEY as registry text writes it
                              ("text", dword:0000002a, hex:01,02, hex(b):...)
  set KEY NAME TYPE [VALUE]...
                            set the value NAME of KEY, making KEY if it is missing
  delete KEY [NAME]         delete the value NAME of KEY, or without NAME the key
                              itself (a key with subkeys only with --recursive)

A NAME of @ is the key's default value.

Keys are paths below a hive, with backslashes between the names (quote them from
the shell); names compare without case:
  HKEY_LOCAL_MACHINE\Software\Kelvorn   or HKLM\...  in the machine hive
  HKEY_CURRENT_USER\Software\Kelvorn    or HKCU\...  in the user hive
  HKEY_CLASSES_ROOT\CLSID               or HKCR\...  = HKEY_LOCAL_MACHINE\Software\Classes
  Software\Kelvorn                      in the hive --machine or --user names

Value types for set (the REG_ prefix and case are optional):
  REG_SZ TEXT, REG_EXPAND_SZ TEXT   a text
  REG_MULTI_SZ [TEXT]...            a list of texts, one argument each
  REG_DWORD NUMBER                  32 bits, decimal or 0x hexadecimal
  REG_QWORD NUMBER                  64 bits, decimal or 0x hexadecimal
  REG_BINARY [BYTES]                bytes in hex, comma-separated: 01,02,ff
  REG_NONE [BYTES]                  bytes in hex, no type
  NUMBER [BYTES]                    any other type by its number, bytes in hex

Options:
  --machine         keys without a hive name are in the machine hive
  --user            keys without a hive name are in the user hive
  -r, --recursive   let delete remove a key with all its subkeys
  -h, --help        show this help and exit
      --version     show the version and exit
Arguments after -- are never options.

Environment:
  MORVANE_HOME      folder of the hive files; by default $XDG_DATA_HOME/morvane
                    (~/.local/share/morvane)

Exit status: 0 on success; 1 when the registry refuses or fails, with the cause
in words and the error number in brackets; 2 for a command line that cannot be
used.
)",
        stdout);
}

// A command line that cannot be used: says why, and exits 2.
class UsageError {
  public:
    explicit UsageError(std::string why) : why_(std::move(why)) {}
    const std::string& why() const { return why_; }

  private:
    std::string why_;
};

int Fail(const std::string& what, const std::string& cause) {
    std::fprintf(stderr, "morvane-reg: %s: %s\n", what.c_str(), cause.c_str());
    return 1;
}

struct Options {
    HKEY defaultHive = nullptr;  // from --machine or --user
    bool recursive = false;
    std::vector<std::string> args;  // the command and its arguments
};

Options ParseOptions(int argc, char** argv, bool& help, bool& version) {
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // "-" is standard input, and "-1" a number for set to judge.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' ||
            std::isdigit(static_cast<unsigned char>(arg[1]))) {
            options.args.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "-r" || arg == "--recursive") {
            options.recursive = true;
        } else if (arg == "--machine" || arg == "--user") {
            HKEY hive = arg == "--machine" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
            if (options.defaultHive != nullptr && options.defaultHive != hive)
                throw UsageError("--machine and --user exclude each other");
            options.defaultHive = hive;
        } else {
            throw UsageError("unknown option '" + arg + "'");
        }
    }
    return options;
}

// A key named on the command line.
struct KeyPath {
    HKEY root = nullptr;
    std::string sub;
    std::string shown;  // as the user wrote it, for messages
};

KeyPath ParseKey(const std::string& text, const Options& options) {
    KeyPath key;
    key.shown = text;
    if (!RegSplitKeyPath(text, key.root, key.sub)) {
        if (options.defaultHive == nullptr)
            throw UsageError("key '" + text +
                             "' names no hive: begin it with HKEY_LOCAL_MACHINE\\, "
                             "HKEY_CURRENT_USER\\ or HKEY_CLASSES_ROOT\\, or give --machine "
                             "or --user");
        key.root = options.defaultHive;
        key.sub = text;
        key.shown =
            (key.root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") +
            text;
    }
    return key;
}

// A failure of the registry in words; failures of the hive file name the file.
int ReportRegistry(const KeyPath& key, const std::string& what, LONG e) {
    std::string cause = Win32ErrorText(static_cast<DWORD>(e));
    switch (e) {
        case ERROR_PATH_NOT_FOUND:
        case ERROR_ACCESS_DENIED:
        case ERROR_DISK_FULL:
        case ERROR_BUSY:
        case ERROR_BADDB:
        case ERROR_REGISTRY_IO_FAILED:
            cause += " (hive file " + MorvaneHomeDir() +
                     (key.root == HKEY_CURRENT_USER ? "/user.db" : "/machine.db") + ")";
            break;
        default:
            break;
    }
    return Fail(what, cause);
}

const char* ValueName(const std::string& name) {
    return name == "@" ? "" : name.c_str();
}

LONG OpenKey(const KeyPath& path, REGSAM access, bool create, HKEY& key) {
    if (create)
        return RegCreateKeyExA(path.root, path.sub.c_str(), 0, nullptr, 0, access, nullptr, &key,
                               nullptr);
    return RegOpenKeyExA(path.root, path.sub.c_str(), 0, access, &key);
}

int OpenFailed(const KeyPath& key, LONG e) {
    if (e == ERROR_FILE_NOT_FOUND)
        return Fail(key.shown, "no such key (error 2)");
    if (e == ERROR_BAD_PATHNAME || e == ERROR_INVALID_PARAMETER)
        return Fail(key.shown, "not a usable key path (names of 1 to 255 characters, at most " +
                                   std::to_string(kMaxRegKeyDepth) +
                                   " deep): " + Win32ErrorText(static_cast<DWORD>(e)));
    return ReportRegistry(key, key.shown, e);
}

// Reads a whole file, or standard input for "-"; an errno value on failure.
int ReadAll(const std::string& file, std::string& text) {
    int fd = file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char buf[65536];
    int error = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    if (fd != STDIN_FILENO)
        ::close(fd);
    return error;
}

int Import(const std::string& file) {
    std::string text;
    if (int error = ReadAll(file, text))
        return Fail("cannot read " + file, ErrnoText(error));
    std::string where;
    LONG e = RegImportText(text, &where);
    if (e == ERROR_SUCCESS)
        return 0;
    std::string cause = where;
    if (e != ERROR_INVALID_DATA)
        cause += ": " + Win32ErrorText(static_cast<DWORD>(e));
    return Fail(file, cause + "; nothing was imported");
}

int WriteOut(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return Fail("standard output", ErrnoText(errno));
    return 0;
}

int Export(const KeyPath& key) {
    std::string root = key.root == HKEY_LOCAL_MACHINE  ? "HKEY_LOCAL_MACHINE"
                       : key.root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER"
                                                       : "HKEY_CLASSES_ROOT";
    std::string out;
    LONG e = RegExportText(key.sub.empty() ? root : root + "\\" + key.sub, out);
    if (e != ERROR_SUCCESS)
        return OpenFailed(key, e);
    return WriteOut(out);
}

int Get(const KeyPath& path, const std::string& name) {
    HKEY key = nullptr;
    LONG e = OpenKey(path, KEY_READ, false, key);
    if (e != ERROR_SUCCESS)
        return OpenFailed(path, e);
    // The size first, then the data; asked again if the value grew in between.
    std::vector<BYTE> data;
    DWORD type = 0, size = 0;
    e = RegQueryValueExA(key, ValueName(name), nullptr, &type, nullptr, &size);
    while (e == ERROR_SUCCESS) {
        data.resize(size + 1);  // never empty, so that the buffer is never null
        e = RegQueryValueExA(key, ValueName(name), nullptr, &type, data.data(), &size);
        if (e != ERROR_MORE_DATA)
            break;
        e = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    if (e == ERROR_FILE_NOT_FOUND)
        return Fail(path.shown + " " + name, "no such value (error 2)");
    if (e != ERROR_SUCCESS)
        return ReportRegistry(path, path.shown + " " + name, e);
    return WriteOut(RegFormatValue(type, data.data(), size) + "\n");
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// An unsigned number in decimal or 0x hexadecimal, at most `max`.
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max)
        return std::nullopt;
    return v;
}

std::string HexBytes(const std::vector<std::string>& values, const std::string& type) {
    if (values.size() > 1)
        throw UsageError(type + " takes one argument of bytes, such as 01,02,ff");
    DWORD parsedType = 0;
    std::string data;
    std::string bytes = values.empty() ? "" : values[0];
    if (!RegParseValue("hex:" + bytes, parsedType, data))
        throw UsageError("'" + bytes + "' is not bytes in hex, such as 01,02,ff");
    return data;
}

std::string OneText(const std::vector<std::string>& values, const std::string& type) {
    if (values.size() != 1)
        throw UsageError(type + " takes one argument, the text");
    return values[0] + '\0';
}

std::string Number(const std::vector<std::string>& values, const std::string& type, int bytes) {
    const uint64_t max = bytes == 4 ? 0xFFFFFFFFull : ~0ull;
    if (values.size() != 1)
        throw UsageError(type + " takes one argument, the number");
    std::optional<uint64_t> v = ParseNumber(values[0], max);
    if (!v)
        throw UsageError("'" + values[0] + "' is not a " + type + " number (0 to " +
                         std::to_string(max) + ", decimal or 0x hexadecimal)");
    std::string data;
    for (int i = 0; i < bytes; ++i)
        data += static_cast<char>(*v >> (8 * i));
    return data;
}

// The type and bytes a set command asks for.
void ParseTyped(const std::string& typeText, const std::vector<std::string>& values, DWORD& type,
                std::string& data) {
    std::string name = Upper(typeText);
    if (name.rfind("REG_", 0) != 0)
        name = "REG_" + name;
    if (name == "REG_SZ" || name == "REG_EXPAND_SZ") {
        type = name == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ;
        data = OneText(values, name);
    } else if (name == "REG_MULTI_SZ") {
        type = REG_MULTI_SZ;
        data.clear();
        for (const std::string& value : values) {
            if (value.empty())
                throw UsageError("REG_MULTI_SZ cannot hold an empty text");
            data += value + '\0';
        }
        data += '\0';
    } else if (name == "REG_DWORD" || name == "REG_QWORD") {
        type = name == "REG_DWORD" ? REG_DWORD : REG_QWORD;
        data = Number(values, name, name == "REG_DWORD" ? 4 : 8);
    } else if (name == "REG_BINARY" || name == "REG_NONE") {
        type = name == "REG_BINARY" ? REG_BINARY : REG_NONE;
        data = HexBytes(values, name);
    } else if (std::optional<uint64_t> number = ParseNumber(typeText, 0xFFFFFFFFull)) {
        type = static_cast<DWORD>(*number);
        data = HexBytes(values, "type " + typeText);
    } else {
        throw UsageError("unknown value type '" + typeText + "'");
    }
}

int Set(const KeyPath& path, const std::string& name, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    LONG e = OpenKey(path, KEY_WRITE, true, key);
    if (e != ERROR_SUCCESS)
        return OpenFailed(path, e);
    e = RegSetValueExA(key, ValueName(name), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return e == ERROR_SUCCESS ? 0 : ReportRegistry(path, path.shown + " " + name, e);
}

int DeleteValue(const KeyPath& path, const std::string& name) {
    HKEY key = nullptr;
    LONG e = OpenKey(path, KEY_WRITE, false, key);
    if (e != ERROR_SUCCESS)
        return OpenFailed(path, e);
    e = RegDeleteValueA(key, ValueName(name));
    RegCloseKey(key);
    if (e == ERROR_FILE_NOT_FOUND)
        return Fail(path.shown + " " + name, "no such value (error 2)");
    return e == ERROR_SUCCESS ? 0 : ReportRegistry(path, path.shown + " " + name, e);
}

int DeleteKey(const KeyPath& path, bool recursive) {
    if (recursive) {
        LONG e = RegDeleteTreeA(path.root, path.sub.c_str());
        return e == ERROR_SUCCESS ? 0 : OpenFailed(path, e);
    }
    HKEY key = nullptr;
    LONG e = OpenKey(path, KEY_READ, false, key);
    if (e != ERROR_SUCCESS)
        return OpenFailed(path, e);
    DWORD subkeys = 0;
    e = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS)
        return ReportRegistry(path, path.shown, e);
    if (subkeys != 0)
        return Fail(path.shown, "has " + std::to_string(subkeys) +
                                    " subkeys; give --recursive to delete them too");
    e = RegDeleteKeyA(path.root, path.sub.c_str());
    return e == ERROR_SUCCESS ? 0 : OpenFailed(path, e);
}

void NeedArguments(const std::vector<std::string>& args, size_t least, size_t most,
                   const char* form) {
    if (args.size() < least || args.size() > most)
        throw UsageError(args[0] + " takes " + form);
}

// The home folder must be a folder the hive files can live in.
int CheckHome() {
    std::string home = MorvaneHomeDir();
    struct stat st {};
    if (stat(home.c_str(), &st) != 0)
        return Fail("cannot use the home folder " + home, ErrnoText(errno));
    if (!S_ISDIR(st.st_mode))
        return Fail("cannot use the home folder " + home, ErrnoText(ENOTDIR));
    return 0;
}

// Checks the whole command line before the hives are touched, then runs the command.
int RunCommand(const Options& options) {
    const std::vector<std::string>& args = options.args;
    if (args.empty())
        throw UsageError("no command given");
    const std::string& command = args[0];
    if (command != "delete" && options.recursive)
        throw UsageError("--recursive belongs to delete");
    if (command == "import") {
        NeedArguments(args, 2, 2, "FILE");
        if (int status = CheckHome())
            return status;
        return Import(args[1]);
    }
    if (command != "export" && command != "get" && command != "set" && command != "delete")
        throw UsageError("unknown command '" + command + "'");
    if (command == "export")
        NeedArguments(args, 2, 2, "KEY");
    else if (command == "get")
        NeedArguments(args, 3, 3, "KEY NAME");
    else if (command == "set")
        NeedArguments(args, 4, static_cast<size_t>(-1), "KEY NAME TYPE [VALUE]...");
    else
        NeedArguments(args, 2, 3, "KEY [NAME]");
    const KeyPath key = ParseKey(args[1], options);
    if (args.size() > 2 && std::strlen(ValueName(args[2])) > kMaxRegValueNameLength)
        throw UsageError("value name longer than " + std::to_string(kMaxRegValueNameLength) +
                         " characters");
    DWORD type = 0;
    std::string data;
    if (command == "set")
        ParseTyped(args[3], std::vector<std::string>(args.begin() + 4, args.end()), type, data);
    if (command == "delete" && args.size() == 3 && options.recursive)
        throw UsageError("--recursive deletes keys, not the value '" + args[2] + "'");
    if (command == "delete" && args.size() == 2 &&
        key.sub.find_first_not_of('\\') == std::string::npos)
        throw UsageError("'" + key.shown + "' is a hive's root, which cannot be deleted");

    if (int status = CheckHome())
        return status;
    if (command == "export")
        return Export(key);
    if (command == "get")
        return Get(key, args[2]);
    if (command == "set")
        return Set(key, args[2], type, data);
    if (args.size() == 3)
        return DeleteValue(key, args[2]);
    return DeleteKey(key, options.recursive);
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    try {
        bool help = false, version = false;
        Options options = ParseOptions(argc, argv, help, version);
        if (help) {
            Help();
            return 0;
        }
        if (version) {
            std::printf("morvane-reg (Morvane) %s\n", kVersion);
            return 0;
        }
        status = RunCommand(options);
    } catch (const UsageError& usage) {
        std::fprintf(stderr, "morvane-reg: %s\nTry 'morvane-reg --help' for more information.\n",
                     usage.why().c_str());
        status = 2;
    }
    // Closing the hives writes their logs back into the database files, so that a copy of a
    // hive file alone is up to date.
    RegResetCachedState();
    return status;
}
