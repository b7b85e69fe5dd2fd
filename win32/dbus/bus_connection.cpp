#include "win32/dbus/bus_connection.h"

#include <cerrno>
#include <cstdlib>

namespace dbus {

std::string ResolveAddress(const std::string& address) {
    if (!address.empty())
        return address;
    for (const char* var : {"DBUS_STARTER_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"}) {
        const char* value = std::getenv(var);
        if (value && *value)
            return value;
    }
    return {};
}

int OpenBus(const std::string& address, sd_bus** out) {
    *out = nullptr;
    std::string resolved = ResolveAddress(address);
    if (resolved.empty())
        return -ENOENT;
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0)
        return r;
    if ((r = sd_bus_set_address(bus, resolved.c_str())) < 0 ||
        (r = sd_bus_set_bus_client(bus, 1)) < 0 || (r = sd_bus_start(bus)) < 0) {
        sd_bus_unref(bus);
        return r;
    }
    *out = bus;
    return 0;
}

}  // namespace dbus
