#include "common/printer_utils.h"

#include "win32/print_spooler.h"
#include "win32/registry.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr char kStoreKey[] = "Software\\Kelvorn\\BtConfig\\BTPrintServer";
constexpr DWORD kMaxStoreEntries = 9999;
constexpr size_t kMaxIdText = 4094;

// PRINTER_STATUS_* that make a printer not ready, and those that also mean paper end.
constexpr DWORD kNotReadyStatus = 0x6418DA;
constexpr DWORD kPaperEndStatus = 0x858;
constexpr DWORD kJobTroubleStatus = 0x262;
constexpr BYTE kNoError = 0x08;
constexpr BYTE kPaperEnd = 0x20;

// A registry key closed when it goes.
class Key {
  public:
    Key() = default;
    ~Key() {
        if (m_key)
            RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* Out() { return &m_key; }
    HKEY Get() const { return m_key; }

  private:
    HKEY m_key = nullptr;
};

DWORD PortKindOf(const std::string& port, bool* listed) {
    *listed = true;
    if (port.find("COM") != std::string::npos)
        return kPortCom;
    if (port.find("LPT") != std::string::npos)
        return kPortLpt;
    if (port.find("USB") != std::string::npos || port.find("DOT4") != std::string::npos)
        return kPortUsb;
    *listed = false;
    return kPortKindNone;
}

std::string SubkeyName(DWORD index) {
    char name[8];
    std::snprintf(name, sizeof name, "%04u", static_cast<unsigned>(index));
    return name;
}

LONG ReadText(HKEY key, const char* value, char* out, DWORD size) {
    DWORD type = 0;
    DWORD length = size;
    const LONG e =
        RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &length);
    if (e != ERROR_SUCCESS || type != REG_SZ || length == 0) {
        out[0] = 0;
        return e != ERROR_SUCCESS ? e : ERROR_INVALID_DATA;
    }
    out[std::min<DWORD>(length, size) - 1] = 0;
    return ERROR_SUCCESS;
}

// The device's own status byte (paper end, selected, no error); 0 when it cannot be asked.
BYTE DeviceStatusByte(const char* devicePath) {
    const int fd = ::open(devicePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int status = 0;
    const bool read = ::ioctl(fd, LPGETSTATUS, &status) == 0;
    ::close(fd);
    return read ? static_cast<BYTE>(status & 0x38) : 0;
}

// The spooler's view: ready unless the printer or a printing job reports trouble.
BYTE SpoolerStatusByte(const char* name) {
    win32::SpoolerPrinter printer;
    std::vector<DWORD> jobs;
    if (!win32::GetSpoolerPrinter(name, &printer) || !win32::EnumPrinterJobs(name, &jobs))
        return 0;
    BYTE status = kPrinterReady;
    if ((printer.status & kNotReadyStatus) || (printer.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE))
        status &= static_cast<BYTE>(~kNoError);
    if (printer.status & kPaperEndStatus)
        status |= kPaperEnd;
    for (DWORD job : jobs) {
        if (!(job & JOB_STATUS_PRINTING) || !(job & kJobTroubleStatus))
            continue;
        status &= static_cast<BYTE>(~kNoError);
        if (job & JOB_STATUS_PAPEROUT)
            status |= kPaperEnd;
    }
    return status;
}

constexpr char kDefaultSysRoot[] = "/sys";
constexpr char kDefaultProcRoot[] = "/proc";
std::string g_sysRoot = kDefaultSysRoot;
std::string g_procRoot = kDefaultProcRoot;

// Stores an id text with the two length bytes in front that count themselves; the text is cut
// to what they can say.
void SaveIdText(const std::string& text, const char* port, const char* devicePath) {
    const size_t n = std::min(text.size(), kMaxIdText);
    std::vector<BYTE> id(n + 2);
    id[0] = static_cast<BYTE>((n + 2) >> 8);
    id[1] = static_cast<BYTE>(n + 2);
    std::memcpy(id.data() + 2, text.data(), n);
    Save1284Data(id, port, devicePath);
    PrinterDebugOut("Port: %s 1284 id len: %u, string: %.*s\n", port,
                    static_cast<unsigned>(id.size()), static_cast<int>(n), text.data());
}

// At most `limit` bytes of a small kernel file; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path, size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text(limit, '\0');
    const ssize_t n = ::read(fd, text.data(), limit);
    ::close(fd);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// The numbers N of the entries "<prefix>N" of a folder, in order.
std::vector<int> NumberedEntries(const std::string& folder, const char* prefix) {
    std::vector<int> numbers;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const size_t n = std::strlen(prefix);
        if (name.size() > n && name.compare(0, n, prefix) == 0 &&
            name.find_first_not_of("0123456789", n) == std::string::npos && name.size() - n < 6)
            numbers.push_back(std::atoi(name.c_str() + n));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// USB printers: the id the printer class driver read from the device, per device lpN, whose
// port is "USB%03d" of N + 1 and whose device file is /dev/usb/lpN.
void ProbeUsbPrinters() {
    const std::string folder = g_sysRoot + "/class/usbmisc";
    for (int n : NumberedEntries(folder, "lp")) {
        const std::string text = ReadSmallFile(
            folder + "/lp" + std::to_string(n) + "/device/ieee1284_id", kMaxIdText);
        char port[16];
        std::snprintf(port, sizeof port, "USB%03d", n + 1);
        if (text.empty()) {
            PrinterDebugOut("Failed to query 1284 id last error %d\n", 2);
            continue;
        }
        const std::string device = "/dev/usb/lp" + std::to_string(n);
        SaveIdText(text, port, device.c_str());
    }
}

// Parallel ports: the parport driver's autoprobe of the device on port N ("LPT%d:" of N + 1),
// one "KEY:value;" a line, turned into the id's own short keys.
void ProbeParallelPorts() {
    static const struct {
        const char* probe;
        const char* id;
    } kKeys[] = {{"MANUFACTURER", "MFG"}, {"MODEL", "MDL"},       {"COMMAND SET", "CMD"},
                 {"CLASS", "CLS"},        {"DESCRIPTION", "DES"}};
    const std::string folder = g_procRoot + "/sys/dev/parport";
    for (int n : NumberedEntries(folder, "parport")) {
        const std::string probe = ReadSmallFile(
            folder + "/parport" + std::to_string(n) + "/autoprobe", kMaxIdText);
        std::string id;
        size_t at = 0;
        while (at < probe.size()) {
            size_t end = probe.find('\n', at);
            if (end == std::string::npos)
                end = probe.size();
            const std::string line = probe.substr(at, end - at);
            at = end + 1;
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string key = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            if (!value.empty() && value.back() == ';')
                value.pop_back();
            for (const auto& k : kKeys)
                if (key == k.probe && !value.empty())
                    id += std::string(k.id) + ":" + value + ";";
        }
        char port[16];
        std::snprintf(port, sizeof port, "LPT%d:", n + 1);
        if (id.empty()) {
            PrinterDebugOut("Failed to get Printer Port\n");
            continue;
        }
        SaveIdText(id, port, nullptr);
    }
}

}  // namespace

void PrinterDebugOut(const char* format, ...) {
    char line[513];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fputs(line, stderr);
}

CBtPrinterUtils::CBtPrinterUtils() {
    std::vector<win32::SpoolerPrinter> printers;
    if (!win32::EnumLocalPrinters(&printers))
        return;
    for (const win32::SpoolerPrinter& p : printers) {
        if (m_count == kMaxPrinters)
            break;
        bool listed;
        const DWORD kind = PortKindOf(p.port, &listed);
        if (!listed)
            continue;
        PrinterEntry& e = m_entries[m_count++];
        e.portKind = kind;
        e.offline = (p.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) ? 1 : 0;
        std::snprintf(e.portName, sizeof e.portName, "%s", p.port.c_str());
        std::snprintf(e.printerName, sizeof e.printerName, "%s", p.name.c_str());
    }
}

DWORD CBtPrinterUtils::FindPrinter(const char* name) const {
    if (!name || !name[0])
        return kNoPrinter;
    for (DWORD i = 0; i < m_count; ++i)
        if (std::strcmp(m_entries[i].printerName, name) == 0)
            return i;
    return kNoPrinter;
}

DWORD CBtPrinterUtils::GetPortKind(DWORD index) const {
    return index < m_count ? m_entries[index].portKind : kPortKindNone;
}

DWORD CBtPrinterUtils::IsOffline(DWORD index) const {
    return index < m_count ? m_entries[index].offline : 1;
}

const char* CBtPrinterUtils::PortName(DWORD index) const {
    return index < m_count ? m_entries[index].portName : "";
}

const char* CBtPrinterUtils::PrinterName(DWORD index) const {
    return index < m_count ? m_entries[index].printerName : "";
}

BOOL CBtPrinterUtils::IsUsable(const char* name, BOOL requireId) const {
    const DWORD index = FindPrinter(name);
    if (index == kNoPrinter)
        return FALSE;
    const DWORD kind = GetPortKind(index);
    if ((kind != kPortLpt && kind != kPortUsb) || IsOffline(index))
        return FALSE;
    PrinterDebugOut("Printer type ok, not offline\n");
    char devicePath[kPrinterTextSize] = {};
    if (!Load1284Id(index, devicePath).empty())
        PrinterDebugOut("1284 ID ok\n");
    else if (requireId)
        return FALSE;
    else
        devicePath[0] = 0;
    return GetPrinterStatusByte(name, kind, devicePath) != 0 ? TRUE : FALSE;
}

std::vector<BYTE> CBtPrinterUtils::Load1284Id(DWORD index, char* devicePath) const {
    const char* port = PortName(index);
    Key store;
    if (!port[0] ||
        RegOpenKeyExA(HKEY_CURRENT_USER, kStoreKey, 0, KEY_READ, store.Out()) != ERROR_SUCCESS)
        return {};
    for (DWORD i = 0; i < kMaxStoreEntries; ++i) {
        char sub[kPrinterTextSize];
        DWORD subLength = sizeof sub;
        if (RegEnumKeyExA(store.Get(), i, sub, &subLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        Key entry;
        if (RegOpenKeyExA(store.Get(), SubkeyName(i).c_str(), 0, KEY_READ, entry.Out()) !=
            ERROR_SUCCESS)
            continue;
        DWORD length = 0;
        DWORD type = 0;
        DWORD size = sizeof length;
        if (RegQueryValueExA(entry.Get(), "IEEE_1284_StringLength", nullptr, &type,
                             reinterpret_cast<BYTE*>(&length), &size) != ERROR_SUCCESS ||
            type != REG_DWORD || length == 0 || length > kMaxIdText + 2)
            continue;
        std::vector<BYTE> id(length);
        size = length;
        if (RegQueryValueExA(entry.Get(), "IEEE_1284_String", nullptr, &type, id.data(), &size) !=
                ERROR_SUCCESS ||
            size != length)
            continue;
        char entryPort[kPrinterTextSize];
        if (ReadText(entry.Get(), "PrinterPort", entryPort, sizeof entryPort) != ERROR_SUCCESS ||
            std::strcmp(entryPort, port) != 0)
            continue;
        if (devicePath)
            ReadText(entry.Get(), "PrinterDeviceFilePath", devicePath, kPrinterTextSize);
        return id;
    }
    return {};
}

DWORD CBtPrinterUtils::FindPrinterByKind(DWORD kind, DWORD start) const {
    for (DWORD i = start; i < m_count; ++i)
        if (m_entries[i].portKind == kind)
            return i;
    return kNoPrinter;
}

BOOL CBtPrinterUtils::HasKind4(DWORD index) const {
    return index < m_count && m_entries[index].portKind == 4 ? TRUE : FALSE;
}

void SetPrinterProbeRoots(const char* sysRoot, const char* procRoot) {
    g_sysRoot = sysRoot ? sysRoot : kDefaultSysRoot;
    g_procRoot = procRoot ? procRoot : kDefaultProcRoot;
}

void CBtPrinterUtils::Probe1284Ids() const {
    // The spooler need not let go of the devices for their ids to be read: the kernel keeps what
    // each printer reported when it was attached.
    Delete1284Data();
    ProbeUsbPrinters();
    ProbeParallelPorts();
    PrinterDebugOut("Looking for 1284 Data from printer registry\n");
    for (DWORD i = 0; i < m_count; ++i) {
        const PrinterEntry& e = m_entries[i];
        if (e.portKind != kPortLpt && e.portKind != kPortUsb)
            continue;
        if (!Load1284Id(i, nullptr).empty())
            continue;  // the device gave its own
        PrinterDebugOut("Trying printer %s on port %s\n", e.printerName, e.portName);
        win32::SpoolerPrinter printer;
        if (!win32::GetSpoolerPrinter(e.printerName, &printer)) {
            PrinterDebugOut("OpenPrinter error: %d\n", 2);
            continue;
        }
        if (printer.deviceId.empty()) {
            PrinterDebugOut("GetPrinterData returned with dwNeeded == 0\n");
            continue;
        }
        SaveIdText(printer.deviceId, e.portName, nullptr);
    }
}

void Save1284Data(const std::vector<BYTE>& id, const char* port, const char* devicePath) {
    PrinterDebugOut("Saving 1284 data for port %s\n", port);
    Key store;
    LONG e = RegCreateKeyExA(HKEY_CURRENT_USER, kStoreKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             store.Out(), nullptr);
    if (e != ERROR_SUCCESS) {
        PrinterDebugOut("Failed to save 1284 data, err %d.\n", static_cast<int>(e));
        return;
    }
    DWORD index = 0;
    for (; index < kMaxStoreEntries; ++index) {
        char sub[kPrinterTextSize];
        DWORD subLength = sizeof sub;
        e = RegEnumKeyExA(store.Get(), index, sub, &subLength, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        if (e != ERROR_SUCCESS)
            PrinterDebugOut("Failed to enum key, err %d.\n", static_cast<int>(e));
    }
    Key entry;
    if (RegCreateKeyExA(store.Get(), SubkeyName(index).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, entry.Out(), nullptr) != ERROR_SUCCESS)
        return;
    const DWORD length = static_cast<DWORD>(id.size());
    RegSetValueExA(entry.Get(), "PrinterPort", 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                   static_cast<DWORD>(std::strlen(port) + 1));
    RegSetValueExA(entry.Get(), "IEEE_1284_String", 0, REG_BINARY, id.data(), length);
    RegSetValueExA(entry.Get(), "IEEE_1284_StringLength", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&length), sizeof length);
    if (devicePath)
        RegSetValueExA(entry.Get(), "PrinterDeviceFilePath", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(devicePath),
                       static_cast<DWORD>(std::strlen(devicePath) + 1));
}

void Delete1284Data() {
    PrinterDebugOut("Deleting all 1284 data\n");
    Key store;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kStoreKey, 0, KEY_ALL_ACCESS, store.Out()) !=
        ERROR_SUCCESS)
        return;
    for (DWORD n = 0; n < kMaxStoreEntries; ++n) {
        char sub[kPrinterTextSize];
        DWORD subLength = sizeof sub;
        if (RegEnumKeyExA(store.Get(), 0, sub, &subLength, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS ||
            RegDeleteKeyA(store.Get(), sub) != ERROR_SUCCESS)
            break;
    }
}

BYTE GetPrinterStatusByte(const char* name, DWORD kind, const char* devicePath) {
    if (!name)
        return 0;
    BYTE status = kPrinterReady;
    if (kind == kPortUsb && devicePath && devicePath[0])
        status = DeviceStatusByte(devicePath);
    if (status == kPrinterReady)
        status = SpoolerStatusByte(name);
    return status;
}

BOOL ProbeDefaultPrinter(char* name, char* port, BOOL probe) {
    char device[kPrinterTextSize];
    GetProfileStringA("windows", "device", "", device, sizeof device);
    name[0] = 0;
    port[0] = 0;
    if (!device[0])
        return 0;
    const char* firstComma = std::strchr(device, ',');
    const char* secondComma = firstComma ? std::strchr(firstComma + 1, ',') : nullptr;
    const size_t nameLength =
        firstComma ? static_cast<size_t>(firstComma - device) : std::strlen(device);
    std::snprintf(name, kPrinterTextSize, "%.*s", static_cast<int>(nameLength), device);
    if (secondComma)
        std::snprintf(port, kPrinterTextSize, "%s", secondComma + 1);
    CBtPrinterUtils printers;
    BOOL status = printers.IsUsable(name, TRUE);
    if (!status && probe && printers.IsUsable(name, FALSE)) {
        PrinterDebugOut("Probing for 1284 IDs\n");
        printers.Probe1284Ids();
        status = printers.IsUsable(name, TRUE);
        PrinterDebugOut("After probe, status: %d\n", static_cast<int>(status));
    }
    return status;
}

std::vector<BYTE> GetPrinter1284Id(const char* name) {
    CBtPrinterUtils printers;
    const DWORD index = printers.FindPrinter(name);
    return index == kNoPrinter ? std::vector<BYTE>{} : printers.Load1284Id(index, nullptr);
}
