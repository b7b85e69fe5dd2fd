// Opening a bus connection: the given address, else the bus that activated this process
// (DBUS_STARTER_ADDRESS), else the session bus (DBUS_SESSION_BUS_ADDRESS).
#pragma once

#include <systemd/sd-bus.h>

#include <string>

namespace dbus {

// The address OpenBus would use for `address`; empty when there is none.
std::string ResolveAddress(const std::string& address);
// A started client connection, or a negative errno.
int OpenBus(const std::string& address, sd_bus** bus);

}  // namespace dbus
