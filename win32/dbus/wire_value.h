// Values as they travel in D-Bus messages, independent of sd-bus objects so that worker threads
// can hold them while only the bus thread touches messages.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace dbus {

using Bytes = std::vector<uint8_t>;
struct ObjectPath {
    std::string value;
    bool operator==(const ObjectPath&) const = default;
};

// i, n, y, b, u, s (UTF-8), ay, o
using WireValue =
    std::variant<int32_t, int16_t, uint8_t, bool, uint32_t, std::string, Bytes, ObjectPath>;

char TypeCode(const WireValue& v);  // 'i', 'n', 'y', 'b', 'u', 's', 'a' (for ay), 'o'
std::string Signature(const std::vector<WireValue>& values);
// A short readable form ("i:5", "ay:0102ff", "s:text"), for logs and the test client.
std::string Format(const WireValue& v);

// Both return a negative errno on failure, as sd-bus does.
int Append(sd_bus_message* m, const WireValue& v);
int AppendAll(sd_bus_message* m, const std::vector<WireValue>& values);
// Reads every remaining argument of a message whose types are among the above.
int ReadAll(sd_bus_message* m, std::vector<WireValue>* values);

}  // namespace dbus
