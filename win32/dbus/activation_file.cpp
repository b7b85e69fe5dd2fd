#include "win32/dbus/activation_file.h"

#include "win32/errors.h"
#include "win32/dbus/bus_names.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace dbus {

namespace {

std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        passwd* pw = getpwuid(geteuid());
        home = pw ? pw->pw_dir : "/";
    }
    return std::string(home) + "/.local/share";
}

// Exec= lines are split like a shell command line: quote the path so that blanks and quotes in
// it stay part of it.
std::string QuoteForExec(const std::string& path) {
    std::string out = "'";
    for (char c : path) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

HRESULT FromErrno(int e) {
    return HRESULT_FROM_WIN32(static_cast<DWORD>(e ? e : EIO));
}

}  // namespace

std::string ActivationFilePath(const std::string& busName) {
    return DataHome() + "/dbus-1/services/" + (busName.empty() ? MorvaneBusName() : busName) +
           ".service";
}

HRESULT RegisterServer(const std::string& executable, const std::string& busName) {
    std::string name = busName.empty() ? MorvaneBusName() : busName;
    std::error_code ec;
    std::string exe = executable;
    if (exe.empty()) {
        exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        if (ec)
            return FromErrno(ec.value());
    }
    // The instance this process belongs to travels in the command, so that the bus starts the
    // server of that instance (its home, controller and bus name) and not the bus's own.
    std::string exec;
    for (const char* name :
         {"MORVANE_INSTANCE", "MORVANE_HOME", "MORVANE_RADIO_DIR", "MORVANE_CONTROLLER"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string setting = std::string(name) + "=" + value;
        if (setting.find_first_of("\r\n") != std::string::npos)
            return E_INVALIDARG;
        if (exec.empty())
            exec = QuoteForExec("/usr/bin/env");
        exec += " " + QuoteForExec(setting);
    }
    if (exe.find_first_of("\r\n") != std::string::npos)
        return E_INVALIDARG;
    exec += (exec.empty() ? "" : " ") + QuoteForExec(exe);
    std::filesystem::path file = ActivationFilePath(name);
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        return FromErrno(ec.value());
    // Written beside the final name and renamed over it, so the bus never reads half a file.
    std::filesystem::path temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out)
            return FromErrno(errno);
        out << "[D-BUS Service]\nName=" << name << "\nExec=" << exec << "\n";
        out.close();
        if (!out) {
            std::filesystem::remove(temp, ec);
            return FromErrno(EIO);
        }
    }
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return FromErrno(ec.value());
    }
    return S_OK;
}

HRESULT UnregisterServer(const std::string& busName) {
    std::error_code ec;
    std::filesystem::remove(ActivationFilePath(busName), ec);
    return ec ? FromErrno(ec.value()) : S_OK;
}

}  // namespace dbus
