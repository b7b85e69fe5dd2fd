// The suite's device library: the ports and modems the device installer made, and removal of a
// remote device's HID devices.
#include "suite/installer/installer_state.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kEntrySize = 524;
constexpr size_t kTextSize = 260;
constexpr size_t kHardwareIdOffset = 260;
constexpr size_t kPortOffset = 520;

void CopyText(unsigned char* to, const char* text) {
    std::snprintf(reinterpret_cast<char*>(to), kTextSize, "%s", text);
}

// Fills up to *count entries with the ports that `wanted` picks; sets *count.
template <typename Wanted>
uint32_t ListPorts(unsigned char* entries, uint32_t* count, Wanted wanted) {
    if (!entries || !count)
        return 1;
    uint32_t room = *count, filled = 0;
    for (const installer::Port& p : installer::Load().ports) {
        if (!wanted(p))
            continue;
        if (filled == room)
            break;
        unsigned char* entry = entries + filled * kEntrySize;
        std::memset(entry, 0, kEntrySize);
        char description[kTextSize];
        std::snprintf(description, sizeof description, "%s (COM%d)",
                      installer::PortDescription(p.kind), p.number);
        CopyText(entry, description);
        CopyText(entry + kHardwareIdOffset, installer::PortHardwareId(p.kind));
        uint32_t number = static_cast<uint32_t>(p.number);
        std::memcpy(entry + kPortOffset, &number, sizeof number);
        ++filled;
    }
    *count = filled;
    return 0;
}

}  // namespace

extern "C" {

// Every port of the installer: "<description> (COMn)", hardware id and number.
__attribute__((visibility("default"))) uint32_t SORRIN_GetPorts(unsigned char* entries,
                                                                uint32_t* count) {
    return ListPorts(entries, count, [](const installer::Port&) { return true; });
}

// The modems: the ports made for the dial-up, LAN access and fax clients, each entry beginning
// with the modem's name.
__attribute__((visibility("default"))) uint32_t SORRIN_GetModems(unsigned char* entries,
                                                                 uint32_t* count) {
    return ListPorts(entries, count, [](const installer::Port& p) {
        return p.kind == installer::PortKind::DialupModem ||
               p.kind == installer::PortKind::NullModem ||
               p.kind == installer::PortKind::FaxModem;
    });
}

// Forgets the HID devices of one remote device; *result is 0, or 1 when none was installed.
__attribute__((visibility("default"))) void SORRIN_RemoveHIDbyBdAddr(const unsigned char* address,
                                                                     uint32_t* result) {
    bool removed = false;
    if (address)
        installer::Update([&](installer::State& state) {
            removed = std::erase_if(state.hidDevices, [&](const installer::HidDevice& d) {
                          return std::memcmp(d.address.data(), address, 6) == 0;
                      }) > 0;
        });
    if (result)
        *result = removed ? 0 : 1;
}

}  // extern "C"
