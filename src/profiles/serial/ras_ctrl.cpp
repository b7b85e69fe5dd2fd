#include "profiles/serial/ras_ctrl.h"

#include "common/comif_trace.h"
#include "win32/home.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxEntryName = 64;
constexpr char kDefaultPppd[] = "/usr/sbin/pppd";

std::mutex g_pppdLock;
std::string g_pppd = kDefaultPppd;

std::string EntryPath(const std::string& name) {
    return PppPeersFolder() + "/" + name;
}

bool IsDeviceLine(const std::string& line) {
    return !line.empty() && line[0] == '/';
}

// A device path that fits on one line of an options file.
bool IsValidDevice(const std::string& device) {
    return IsDeviceLine(device) &&
           std::none_of(device.begin(), device.end(), [](char c) {
               return c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '#' || c == '"';
           });
}

bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line))
        lines->push_back(line);
    return true;
}

// Writes `text` to a temporary file beside `path` and renames it over `path`.
bool ReplaceFile(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp-" + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         fsync(fd) == 0;
    close(fd);
    if (!written || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string PppPeersFolder() {
    const std::string folder = MorvaneHomeDir() + "/ppp/peers";
    std::error_code e;
    std::filesystem::create_directories(folder, e);
    chmod((MorvaneHomeDir() + "/ppp").c_str(), 0700);
    chmod(folder.c_str(), 0700);
    return folder;
}

bool IsValidEntryName(const std::string& name) {
    if (name.empty() || name.size() > kMaxEntryName || name[0] == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

void SetPppdProgram(const std::string& path) {
    std::lock_guard g(g_pppdLock);
    g_pppd = path.empty() ? kDefaultPppd : path;
}

BOOL CRASCtrl::Init() {
    std::string pppd;
    {
        std::lock_guard g(g_pppdLock);
        pppd = g_pppd;
    }
    if (access(pppd.c_str(), X_OK) != 0) {
        SetError("RAS not present");
        return FALSE;
    }
    m_bInitialized = TRUE;
    return TRUE;
}

BOOL CRASCtrl::EnumEntries(WORD* count) {
    *count = 0;
    m_EntryNames.clear();
    std::error_code e;
    for (const auto& item : std::filesystem::directory_iterator(PppPeersFolder(), e)) {
        const std::string name = item.path().filename().string();
        if (item.is_regular_file(e) && IsValidEntryName(name) &&
            name.find(".tmp-") == std::string::npos)
            m_EntryNames.push_back(name);
    }
    if (e) {
        SetError(e.message());
        APP_TRACE(1, "RASEnumEntries enum failed %d", e.value());
        return FALSE;
    }
    std::sort(m_EntryNames.begin(), m_EntryNames.end());
    m_EntryCount = static_cast<WORD>(std::min<size_t>(m_EntryNames.size(), 0xFFFF));
    m_EntryNames.resize(m_EntryCount);
    for (const std::string& name : m_EntryNames)
        APP_TRACE(3, "RASEnumEntries found %s", name.c_str());
    *count = m_EntryCount;
    return TRUE;
}

std::string CRASCtrl::GetEntryName(WORD index) const {
    return index < m_EntryNames.size() ? m_EntryNames[index] : std::string();
}

BOOL CRASCtrl::GetEntryDeviceName(const char* entry, std::string* device) {
    std::vector<std::string> lines;
    if (!entry || !IsValidEntryName(entry) || !ReadLines(EntryPath(entry), &lines))
        return FALSE;
    for (const std::string& line : lines) {
        if (IsDeviceLine(line)) {
            *device = line;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CRASCtrl::SetEntryDevice(const char* entry, const char* device) {
    std::vector<std::string> lines;
    if (!entry || !device || !IsValidEntryName(entry) || !IsValidDevice(device) ||
        !ReadLines(EntryPath(entry), &lines)) {
        SetError("no such entry");
        return FALSE;
    }
    std::ostringstream text;
    bool replaced = false;
    for (const std::string& line : lines) {
        if (IsDeviceLine(line) && !replaced) {
            text << device << '\n';
            replaced = true;
        } else {
            text << line << '\n';
        }
    }
    std::string out = text.str();
    if (!replaced)
        out = std::string(device) + "\n" + out;
    if (!ReplaceFile(EntryPath(entry), out)) {
        SetError("entry not written");
        return FALSE;
    }
    return TRUE;
}
