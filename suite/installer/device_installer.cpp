// device_installer: the suite's device installer process.
//
// Listens on "<MORVANE_HOME>/installer/socket" (the folder is 0700 and this user's) and answers
// one 80-byte request per connection with a 4-byte status (little-endian, 0 for success), then
// closes. Only clients of this user are served. A request: code at byte 0, an argument byte or
// a 6-byte device address from byte 1, zeros to the end.
//
// Each virtual COM port is a pseudo-terminal whose master this process holds and whose slave is
// linked as "<MORVANE_HOME>/dev/COMn", so that a terminal program can open the port; the
// request kOpenPortMaster hands a copy of a port's master to the client (SCM_RIGHTS), which is
// how the Bluetooth side reaches the port. Ports, HID devices and drivers are kept in the state
// file (installer_state.h) and the ports' terminals are made again at every start.
#include "suite/installer/installer_state.h"

#include "win32/device_socket.h"
#include "win32/registry.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kRequestSize = 80;
constexpr int kRequestReadTimeoutMs = 5000;
constexpr int kPortsPerRequest = 2;

enum Code : uint8_t {
    kInstallHidKeyboard = 155,
    kInstallHidMouse = 156,
    kCreateMorePorts = 159,
    kInstallDialupModem = 161,
    kInstallNullModem = 163,
    kInstallFaxModem = 165,
    kInstallAudioOld = 167,
    kInstallNetworkAdapter = 168,
    kReservePort = 171,
    kReleasePort = 173,
    kRemoveHidDevices = 174,
    kInstallAudio = 177,
    // Our own: a copy of a virtual port's master end comes back with the reply.
    kOpenPortMaster = 240,
};

constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusNotFound = 2;
constexpr uint32_t kStatusInvalidFunction = 1;
constexpr uint32_t kStatusFailed = 31;  // a device could not be made or recorded

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// A port's terminal: the master end the installer holds and the link it made to the other end.
struct Terminal {
    int master;
    std::string link;
};
std::map<int, Terminal> g_terminals;  // by port number

bool MakeTerminal(int number) {
    if (g_terminals.count(number))
        return true;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return false;
    const char* slave = (::grantpt(master) == 0 && ::unlockpt(master) == 0) ? ::ptsname(master)
                                                                              : nullptr;
    if (!slave) {
        ::close(master);
        return false;
    }
    // A serial port passes bytes as they are until a program sets its own modes.
    termios modes{};
    if (::tcgetattr(master, &modes) == 0) {
        ::cfmakeraw(&modes);
        ::tcsetattr(master, TCSANOW, &modes);
    }
    std::string link = installer::PortLinkPath(number);
    ::unlink(link.c_str());
    if (::symlink(slave, link.c_str()) != 0) {
        ::close(master);
        return false;
    }
    g_terminals[number] = Terminal{master, std::move(link)};
    return true;
}

// At the end: the links it made go, by the paths they were made at. The paths are not asked
// for again, as that would make the home anew when it was removed while the installer ran.
void RemoveTerminals() {
    for (auto& [number, terminal] : g_terminals) {
        ::unlink(terminal.link.c_str());
        ::close(terminal.master);
    }
    g_terminals.clear();
}

int LowestUnusedPort(const installer::State& state) {
    for (int n = installer::kFirstPort; n <= installer::kLastPort; ++n)
        if (!const_cast<installer::State&>(state).FindPort(n))
            return n;
    return 0;
}

// Adds `count` ports of a kind to the state and makes their terminals; the first new number,
// or 0 when none could be added.
int AddPorts(installer::PortKind kind, int count) {
    std::vector<int> added;
    installer::Update([&](installer::State& state) {
        for (int i = 0; i < count; ++i) {
            int n = LowestUnusedPort(state);
            if (n == 0)
                break;
            state.ports.push_back({n, kind, false});
            added.push_back(n);
        }
    });
    for (int n : added)
        MakeTerminal(n);
    return added.empty() ? 0 : added.front();
}

// The port of a modem kind: the one installed before, else a new one.
int ModemPort(installer::PortKind kind) {
    for (const installer::Port& p : installer::Load().ports)
        if (p.kind == kind)
            return p.number;
    return AddPorts(kind, 1);
}

// Writes the port into "ComPortNumber" of the current user's first application record of the
// service class, as the client of that modem expects to find it.
bool WriteAppComPort(DWORD serviceClass, int port) {
    HKEY apps;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kelvorn\\BTConfig\\Applications", 0,
                      KEY_READ, &apps) != 0)
        return false;
    bool written = false;
    char name[256];
    for (DWORD i = 0; !written; ++i) {
        DWORD nameLength = sizeof name;
        if (RegEnumKeyExA(apps, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        HKEY app;
        if (RegOpenKeyExA(apps, name, 0, KEY_READ | KEY_SET_VALUE, &app) != 0)
            continue;
        DWORD uuid = 0, size = sizeof uuid, type = 0;
        if (RegQueryValueExA(app, "UUID", nullptr, &type, reinterpret_cast<BYTE*>(&uuid),
                             &size) == 0 &&
            type == REG_DWORD && uuid == serviceClass) {
            DWORD value = static_cast<DWORD>(port);
            written = RegSetValueExA(app, "ComPortNumber", 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&value), sizeof value) == 0;
        }
        RegCloseKey(app);
    }
    RegCloseKey(apps);
    return written;
}

uint32_t InstallModem(installer::PortKind kind, DWORD serviceClass) {
    int port = ModemPort(kind);
    if (port == 0)
        return kStatusFailed;
    return WriteAppComPort(serviceClass, port) ? kStatusOk : kStatusNotFound;
}

uint32_t InstallDriver(const char* hardwareId) {
    return installer::Update([&](installer::State& state) {
               if (!state.HasDriver(hardwareId))
                   state.drivers.push_back(hardwareId);
           })
               ? kStatusOk
               : kStatusFailed;
}

uint32_t InstallHid(installer::HidKind kind, const std::array<uint8_t, 6>& address,
                    const char* driverId) {
    if (address == std::array<uint8_t, 6>{})
        return InstallDriver(driverId);
    return installer::Update([&](installer::State& state) {
               for (const installer::HidDevice& d : state.hidDevices)
                   if (d.address == address && d.kind == kind)
                       return;
               state.hidDevices.push_back({address, kind});
           })
               ? kStatusOk
               : kStatusFailed;
}

std::string HardwareKeyOf(const std::array<uint8_t, 6>& address) {
    char name[13];
    std::snprintf(name, sizeof name, "%02x%02x%02x%02x%02x%02x", address[0], address[1],
                  address[2], address[3], address[4], address[5]);
    return std::string(installer::kHidDeviceKeysRoot) + "\\" + name;
}

// Copies every value of `from` into a fresh key `to`.
bool CopyValues(HKEY from, const std::string& to) {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, to.c_str());
    HKEY target;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, to.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &target,
                        nullptr) != 0)
        return false;
    std::vector<uint8_t> data(64 * 1024);
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = sizeof name, type = 0, size = static_cast<DWORD>(data.size());
        if (RegEnumValueA(from, i, name, &nameLength, nullptr, &type, data.data(), &size) != 0)
            break;
        RegSetValueExA(target, name, 0, type, data.data(), size);
    }
    RegCloseKey(target);
    return true;
}

// A HID request without an address installs the device the host's HID description describes:
// the device is recorded and its description becomes its hardware key. Without a description
// only the driver is installed.
uint32_t InstallDescribedHid(installer::HidKind kind, const char* driverId) {
    HKEY description;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, installer::kHidDescriptionKey, 0, KEY_READ,
                      &description) != 0)
        return InstallDriver(driverId);
    std::array<uint8_t, 6> address{};
    DWORD type = 0, size = static_cast<DWORD>(address.size());
    const bool described = RegQueryValueExA(description, "BDAddr", nullptr, &type,
                                            address.data(), &size) == 0 &&
                           size == address.size() && address != std::array<uint8_t, 6>{};
    const bool copied = described && CopyValues(description, HardwareKeyOf(address));
    RegCloseKey(description);
    if (!described)
        return InstallDriver(driverId);
    if (!copied)
        return kStatusFailed;
    const uint32_t driver = InstallDriver(driverId);
    return driver != kStatusOk ? driver : InstallHid(kind, address, driverId);
}

uint32_t SetReserved(int number, bool reserved) {
    uint32_t status = kStatusNotFound;
    installer::Update([&](installer::State& state) {
        installer::Port* p = state.FindPort(number);
        if (p && p->kind == installer::PortKind::Serial) {
            p->reserved = reserved;
            status = kStatusOk;
        }
    });
    return status;
}

uint32_t Handle(const uint8_t* request, int* masterOut) {
    std::array<uint8_t, 6> address;
    std::memcpy(address.data(), request + 1, 6);
    const int argument = request[1];
    switch (request[0]) {
        case kInstallHidKeyboard:
        case kInstallHidMouse: {
            const bool mouse = request[0] == kInstallHidMouse;
            const auto kind = mouse ? installer::HidKind::Mouse : installer::HidKind::Keyboard;
            const char* driver =
                mouse ? installer::kHidMouseDriverId : installer::kHidKeyboardDriverId;
            return address == std::array<uint8_t, 6>{} ? InstallDescribedHid(kind, driver)
                                                       : InstallHid(kind, address, driver);
        }
        case kCreateMorePorts:
            return AddPorts(installer::PortKind::Serial, kPortsPerRequest) ? kStatusOk
                                                                           : kStatusFailed;
        case kInstallDialupModem:
            return InstallModem(installer::PortKind::DialupModem, 0x1103);
        case kInstallNullModem:
            return InstallModem(installer::PortKind::NullModem, 0x1102);
        case kInstallFaxModem:
            return InstallModem(installer::PortKind::FaxModem, 0x1111);
        case kInstallAudioOld:
            return InstallDriver(installer::kAudioOldId);
        case kInstallNetworkAdapter:
            return InstallDriver(installer::kNetworkAdapterId);
        case kInstallAudio:
            return InstallDriver(installer::kAudioId);
        case kReservePort:
            return SetReserved(argument, true);
        case kReleasePort:
            return SetReserved(argument, false);
        case kRemoveHidDevices:
            RegDeleteTreeA(HKEY_LOCAL_MACHINE, HardwareKeyOf(address).c_str());
            return installer::Update([&](installer::State& state) {
                       std::erase_if(state.hidDevices, [&](const installer::HidDevice& d) {
                           return d.address == address;
                       });
                   })
                       ? kStatusOk
                       : kStatusFailed;
        case kOpenPortMaster: {
            auto it = g_terminals.find(argument);
            if (it == g_terminals.end())
                return kStatusNotFound;
            *masterOut = it->second.master;
            return kStatusOk;
        }
        default:
            // The other codes of the request range need nothing of this installer.
            return request[0] >= 150 && request[0] <= 177 ? kStatusOk : kStatusInvalidFunction;
    }
}

bool ReadRequest(int fd, uint8_t* request) {
    size_t got = 0;
    while (got < kRequestSize) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kRequestReadTimeoutMs) <= 0)
            return false;
        ssize_t n = ::read(fd, request + got, kRequestSize - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void SendReply(int fd, uint32_t status, int master) {
    uint8_t reply[4] = {static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8),
                        static_cast<uint8_t>(status >> 16), static_cast<uint8_t>(status >> 24)};
    iovec iov{reply, sizeof reply};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (master >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &master, sizeof(int));
    }
    ::sendmsg(fd, &msg, MSG_NOSIGNAL);
}

void Serve(int client) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
        cred.uid != ::geteuid())
        return;
    uint8_t request[kRequestSize];
    if (!ReadRequest(client, request))
        return;
    int master = -1;
    uint32_t status = Handle(request, &master);
    SendReply(client, status, master);
}

// The listening socket systemd passed (socket activation), -1 when it passed none; exits when it
// passed something else.
int AdoptedListener() {
    const int passed = ::sd_listen_fds(1);
    if (passed <= 0)
        return -1;
    if (passed > 1 || ::sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, nullptr, 0) <= 0) {
        std::fprintf(stderr, "device_installer: systemd passed no single listening socket\n");
        std::exit(1);
    }
    ::fcntl(SD_LISTEN_FDS_START, F_SETFD, FD_CLOEXEC);
    return SD_LISTEN_FDS_START;
}

int Listen(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A socket left by an installer that is still running answers: do not take its place.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ::close(fd);
        std::fprintf(stderr, "device_installer: another installer serves %s\n", path.c_str());
        return -1;
    }
    ::close(fd);
    ::unlink(path.c_str());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0) {
        std::fprintf(stderr, "device_installer: cannot listen on %s: %s\n", path.c_str(),
                     std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    ::chmod(path.c_str(), 0600);
    return fd;
}

}  // namespace

int main() {
    std::string reason;
    if (!win32::PrepareRadioFolder(installer::Folder(), reason) ||
        !win32::PrepareRadioFolder(installer::DevFolder(), reason)) {
        std::fprintf(stderr, "device_installer: %s\n", reason.c_str());
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    // Started by systemd, the installer serves on the socket systemd listens on (and leaves its
    // file to systemd); else it makes its own.
    int listener = AdoptedListener();
    const bool adopted = listener >= 0;
    // Kept for the end, for the same reason as the terminals' links.
    const std::string socketPath = installer::SocketPath();
    if (!adopted)
        listener = Listen(socketPath);
    if (listener < 0)
        return 1;
    for (const installer::Port& p : installer::Load().ports)
        if (!MakeTerminal(p.number))
            std::fprintf(stderr, "device_installer: no terminal for COM%d\n", p.number);
    std::printf("ready\n");
    std::fflush(stdout);

    while (!g_stop) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        Serve(client);
        ::close(client);
    }
    ::close(listener);
    if (!adopted)
        ::unlink(socketPath.c_str());
    RemoveTerminals();
    return 0;
}
