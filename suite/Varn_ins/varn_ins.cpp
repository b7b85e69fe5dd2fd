// The suite's installation library: what the device installer has installed, read from its
// state.
#include "suite/installer/installer_state.h"

#include <cstdint>
#include <string>

namespace {
constexpr uint32_t kCancelled = 1223;
using HidCallback = int (*)(const unsigned char* address, void* context);
}  // namespace

extern "C" {

// Sets table[n] to 1 for each virtual COM port n (below count) that is installed and free for
// the pool; other entries are left alone. Returns the number of ports marked.
__attribute__((visibility("default"))) int Varn_EnumInstalledPorts(int* table, int count) {
    if (!table || count <= 0)
        return 0;
    int marked = 0;
    for (const installer::Port& p : installer::Load().ports)
        if (p.kind == installer::PortKind::Serial && !p.reserved && p.number < count) {
            table[p.number] = 1;
            ++marked;
        }
    return marked;
}

// Whether a driver or port device of that hardware id is installed.
__attribute__((visibility("default"))) int Varn_IsDeviceInstalled(const char* hardwareId) {
    if (!hardwareId)
        return 0;
    installer::State state = installer::Load();
    if (state.HasDriver(hardwareId))
        return 1;
    for (const installer::Port& p : state.ports)
        if (std::string(installer::PortHardwareId(p.kind)) == hardwareId)
            return 1;
    return 0;
}

// Calls back with each installed HID device's address until the callback returns 0; 1223 when
// it stopped the walk, else 0.
__attribute__((visibility("default"))) uint32_t Varn_EnumInstalledHid(HidCallback callback,
                                                                      void* context) {
    if (!callback)
        return 0;
    for (const installer::HidDevice& d : installer::Load().hidDevices)
        if (callback(d.address.data(), context) == 0)
            return kCancelled;
    return 0;
}

}  // extern "C"
