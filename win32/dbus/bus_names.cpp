#include "win32/dbus/bus_names.h"

#include <cstdlib>

namespace dbus {

std::string BusNameForInstance(const std::string& instance) {
    if (instance.empty())
        return kBaseName;
    std::string element;
    for (char c : instance) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        element += ok ? c : '_';
    }
    if (element[0] >= '0' && element[0] <= '9')
        element = "_" + element;
    // A bus name is at most 255 characters.
    std::string name = std::string(kBaseName) + "." + element;
    if (name.size() > 255)
        name.resize(255);
    return name;
}

std::string MorvaneBusName() {
    const char* instance = std::getenv("MORVANE_INSTANCE");
    return BusNameForInstance(instance ? instance : "");
}

std::string ClassInterface(const std::string& interfaceName) {
    return std::string(kBaseName) + "." + interfaceName;
}

}  // namespace dbus
