// Names under which the automation server is reached on D-Bus. The bus name carries the
// instance (MORVANE_INSTANCE), so several host processes can serve side by side; object paths
// and interface names are the same for every instance.
#pragma once

#include <string>

namespace dbus {

inline constexpr const char* kBaseName = "com.kelvorn.Morvane";
inline constexpr const char* kRootPath = "/com/kelvorn/Morvane";
inline constexpr const char* kFactoryInterface = "com.kelvorn.Morvane.Factory";
inline constexpr const char* kObjectInterface = "com.kelvorn.Morvane.Object";

// "com.kelvorn.Morvane", or "com.kelvorn.Morvane.<instance>" with the instance made a valid
// bus name element (characters other than A-Z a-z 0-9 _ - become "_", a leading digit gets "_").
std::string MorvaneBusName();
std::string BusNameForInstance(const std::string& instance);

// "com.kelvorn.Morvane.<interfaceName>", the D-Bus interface of an automation class.
std::string ClassInterface(const std::string& interfaceName);

}  // namespace dbus
