// Where the D-Bus server reports what goes wrong inside it (a method that threw, a reply that
// could not be sent). Standard error unless the process routes the lines elsewhere, as the host
// does to its debug trace.
#pragma once

#include <string>

namespace dbus {

using ServerLogSink = void (*)(const char* line);
// Null puts standard error back.
void SetServerLog(ServerLogSink sink);
void ServerLog(const std::string& line);

}  // namespace dbus
