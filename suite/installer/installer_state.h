// The device installer's state: the virtual COM ports it made, the HID devices and the drivers
// it installed. The installer program keeps it in "<home>/installer/state"; the suite's
// libraries read it (and sorrin's HID removal edits it) under the same file lock, so a reader
// never sees half a file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace installer {

// Port numbers the installer hands out (COM3 to COM126).
inline constexpr int kFirstPort = 3;
inline constexpr int kLastPort = 126;

enum class PortKind { Serial, DialupModem, NullModem, FaxModem };

struct Port {
    int number = 0;
    PortKind kind = PortKind::Serial;
    bool reserved = false;  // held by one client; not offered to the pool
};

enum class HidKind { Keyboard, Mouse };

struct HidDevice {
    std::array<uint8_t, 6> address{};
    HidKind kind = HidKind::Keyboard;
};

struct State {
    std::vector<Port> ports;  // sorted by number
    std::vector<HidDevice> hidDevices;
    std::vector<std::string> drivers;  // hardware ids of installed drivers

    Port* FindPort(int number);
    bool HasDriver(const std::string& hardwareId) const;
};

// "<MORVANE_HOME>/installer": the folder (0700) that holds the socket and the state.
std::string Folder();
std::string SocketPath();
// "<MORVANE_HOME>/dev": where each virtual port's terminal is linked as "COMn".
std::string DevFolder();
std::string PortLinkPath(int number);

// Reads the state; a missing file is an empty state. Lines that do not parse are dropped.
State Load();
// Reads, changes and writes the state back under the lock; false when it cannot be written.
bool Update(const std::function<void(State&)>& change);

// The hardware ids of the suite's drivers, as the installer records them.
inline constexpr char kHidKeyboardDriverId[] = "KELKRX\\BTHIDKBD";
inline constexpr char kHidMouseDriverId[] = "KELKRX\\BTHIDMOU";
inline constexpr char kNetworkAdapterId[] = "{8f1b6a2e-4c3d-4e9a-b1f7-2d5c0e9a7b31}\\KrxBtNdis";
inline constexpr char kAudioOldId[] = "{8f1b6a2e-4c3d-4e9a-b1f7-2d5c0e9a7b31}\\KrxBtAudio";
inline constexpr char kAudioId[] = "{8f1b6a2e-4c3d-4e9a-b1f7-2d5c0e9a7b31}\\KrxBtAudio2";

// The HID description the host writes before it asks for a HID device (155, 156 without an
// address), and the hardware keys the installed HID devices get: a copy of the description under
// a subkey named after the device's address (12 hex digits). The host reads both.
inline constexpr char kHidDescriptionKey[] = "Software\\Kelvorn\\BTConfig\\HID";
inline constexpr char kHidDeviceKeysRoot[] = "System\\CurrentControlSet\\Enum\\HIDClass";

// Texts the suite's device library lists ports and modems by.
const char* PortDescription(PortKind kind);
const char* PortHardwareId(PortKind kind);

}  // namespace installer
