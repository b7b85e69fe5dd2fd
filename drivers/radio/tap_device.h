// A host's Bluetooth network adapter: a TAP device the driver opens on /dev/net/tun. The kernel
// hands the driver every Ethernet frame the host's network stack sends through it, and takes
// the frames the driver writes as received. The device lives in the network namespace of the
// host process that drives the controller, so that the host's addresses, routes and DHCP
// client see it as that host's own adapter.
#pragma once

#include "drivers/interface/bt_types.h"
#include "drivers/radio/bnep_frame.h"

#include <string>
#include <sys/types.h>

namespace zorian {

// The adapter name of a controller (the rule of profile_link_records.h).
std::string PanAdapterName(const BD_ADDR addr);

class TapDevice {
  public:
    TapDevice() = default;
    ~TapDevice();
    TapDevice(TapDevice&& other) noexcept;
    TapDevice& operator=(TapDevice&& other) noexcept;
    TapDevice(const TapDevice&) = delete;
    TapDevice& operator=(const TapDevice&) = delete;

    // Creates the device `name`, up, non-blocking, in the network namespace of process
    // `namespacePid` (0: this process's). False with the reason when the rights, the tun
    // device or the namespace are missing.
    bool Open(const std::string& name, pid_t namespacePid, std::string& why);
    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    const MacAddr& mac() const { return mac_; }

  private:
    void Close();
    int fd_ = -1;
    std::string name_;
    MacAddr mac_{};
};

}  // namespace zorian
