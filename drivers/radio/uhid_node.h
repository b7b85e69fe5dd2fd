// The kernel's side of a connected HID device on a host: a /dev/uhid device made from the
// device's report descriptor, whose input reports then appear on an input device. Where the
// machine has no /dev/uhid, a recording stand-in of the same shape keeps what it would have
// been given (HidNode::Kind says which one a host got).
#pragma once

#include "drivers/radio/bytes.h"

#include <memory>
#include <string>

namespace zorian {

class HidNode {
  public:
    enum class Kind { Uhid, Recording };
    virtual ~HidNode() = default;
    virtual Kind kind() const = 0;
    // One input report from the device (report id first when the descriptor uses ids).
    virtual bool Input(const Bytes& report) = 0;
};

struct HidNodeIdentity {
    std::string name;
    std::string physical;  // the host controller's address
    std::string unique;    // the device's address
    uint16_t vendor = 0, product = 0, version = 0;
    uint8_t country = 0;
};

// A /dev/uhid device, or null when /dev/uhid cannot be opened or refuses the descriptor.
std::unique_ptr<HidNode> OpenUhidNode(const HidNodeIdentity& id, const Bytes& reportDescriptor);

}  // namespace zorian
