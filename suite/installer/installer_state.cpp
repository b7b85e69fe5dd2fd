#include "suite/installer/installer_state.h"

#include "win32/home.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace installer {

namespace {

constexpr const char* kPortKindNames[] = {"serial", "dialup", "nullmodem", "fax"};
constexpr const char* kHidKindNames[] = {"keyboard", "mouse"};
// Longest line the state file holds; a longer one is not ours and is dropped.
constexpr size_t kMaxLine = 512;

std::string StatePath() { return Folder() + "/state"; }

// An exclusive or shared lock on "<folder>/state.lock" for the life of the object.
class StateLock {
  public:
    explicit StateLock(bool exclusive) {
        fd_ = ::open((Folder() + "/state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    }
    ~StateLock() {
        if (fd_ >= 0)
            ::close(fd_);  // closing drops the lock
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

bool ParseAddress(const std::string& text, std::array<uint8_t, 6>& address) {
    unsigned b[6];
    char tail;
    if (text.size() != 17 || std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1],
                                         &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        address[i] = static_cast<uint8_t>(b[i]);
    return true;
}

template <typename Kind, size_t N>
bool ParseKind(const std::string& text, const char* const (&names)[N], Kind& kind) {
    for (size_t i = 0; i < N; ++i)
        if (text == names[i]) {
            kind = static_cast<Kind>(i);
            return true;
        }
    return false;
}

void ParseLine(const std::string& line, State& state) {
    std::istringstream in(line);
    std::string tag, a, b, c;
    in >> tag;
    if (tag == "port" && (in >> a >> b >> c)) {
        Port port;
        char* end = nullptr;
        long number = std::strtol(a.c_str(), &end, 10);
        if (*end != '\0' || number < kFirstPort || number > kLastPort)
            return;
        port.number = static_cast<int>(number);
        if (!ParseKind(b, kPortKindNames, port.kind) || (c != "free" && c != "reserved"))
            return;
        port.reserved = c == "reserved";
        if (!state.FindPort(port.number))
            state.ports.push_back(port);
    } else if (tag == "hid" && (in >> a >> b)) {
        HidDevice device;
        if (ParseAddress(a, device.address) && ParseKind(b, kHidKindNames, device.kind))
            state.hidDevices.push_back(device);
    } else if (tag == "driver" && (in >> a)) {
        if (!state.HasDriver(a))
            state.drivers.push_back(a);
    }
}

State LoadUnlocked() {
    State state;
    std::ifstream in(StatePath());
    std::string line;
    while (std::getline(in, line))
        if (line.size() <= kMaxLine)
            ParseLine(line, state);
    std::sort(state.ports.begin(), state.ports.end(),
              [](const Port& x, const Port& y) { return x.number < y.number; });
    return state;
}

bool SaveUnlocked(const State& state) {
    std::string tmp = StatePath() + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const Port& p : state.ports)
            out << "port " << p.number << ' ' << kPortKindNames[static_cast<int>(p.kind)] << ' '
                << (p.reserved ? "reserved" : "free") << '\n';
        for (const HidDevice& d : state.hidDevices) {
            char text[18];
            std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", d.address[0],
                          d.address[1], d.address[2], d.address[3], d.address[4], d.address[5]);
            out << "hid " << text << ' ' << kHidKindNames[static_cast<int>(d.kind)] << '\n';
        }
        for (const std::string& id : state.drivers)
            out << "driver " << id << '\n';
        out.flush();
        if (!out)
            return false;
    }
    // Readers see the old file or the new one, never a part.
    return std::rename(tmp.c_str(), StatePath().c_str()) == 0;
}

}  // namespace

Port* State::FindPort(int number) {
    for (Port& p : ports)
        if (p.number == number)
            return &p;
    return nullptr;
}

bool State::HasDriver(const std::string& hardwareId) const {
    return std::find(drivers.begin(), drivers.end(), hardwareId) != drivers.end();
}

std::string Folder() { return MorvaneHomeDir() + "/installer"; }
std::string SocketPath() { return Folder() + "/socket"; }
std::string DevFolder() { return MorvaneHomeDir() + "/dev"; }
std::string PortLinkPath(int number) { return DevFolder() + "/COM" + std::to_string(number); }

State Load() {
    StateLock lock(false);
    return LoadUnlocked();
}

bool Update(const std::function<void(State&)>& change) {
    StateLock lock(true);
    if (!lock.held())
        return false;
    State state = LoadUnlocked();
    change(state);
    std::sort(state.ports.begin(), state.ports.end(),
              [](const Port& x, const Port& y) { return x.number < y.number; });
    return SaveUnlocked(state);
}

const char* PortDescription(PortKind kind) {
    switch (kind) {
        case PortKind::DialupModem:
            return "Bluetooth Modem";
        case PortKind::FaxModem:
            return "Bluetooth Fax Modem";
        case PortKind::NullModem:
            return "Bluetooth Null Modem";
        case PortKind::Serial:
            break;
    }
    return "Bluetooth Serial Port";
}

const char* PortHardwareId(PortKind kind) {
    switch (kind) {
        case PortKind::DialupModem:
            return "KELKRX\\BTMODEM";
        case PortKind::FaxModem:
            return "KELKRX\\BTFAXMODEM";
        case PortKind::NullModem:
            return "KELKRX\\BTNULLMODEM";
        case PortKind::Serial:
            break;
    }
    return "KELKRX\\BTPORT";
}

}  // namespace installer
