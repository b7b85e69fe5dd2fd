// The D-Bus activation file of the automation server: what "RegServer" writes and
// "UnregServer" removes, so that the bus starts the server when a client asks for its name.
// It lives in $XDG_DATA_HOME/dbus-1/services (default ~/.local/share/dbus-1/services).
#pragma once

#include "win32/types.h"

#include <string>

namespace dbus {

std::string ActivationFilePath(const std::string& busName);
// Writes the file for `busName` (empty: MorvaneBusName()) starting `executable` (empty: this
// process's own executable). S_OK, or an HRESULT_FROM_WIN32 of the failing errno;
// E_INVALIDARG for a path that a service file cannot hold (a line break).
HRESULT RegisterServer(const std::string& executable = {}, const std::string& busName = {});
// Removes the file; S_OK also when there was none.
HRESULT UnregisterServer(const std::string& busName = {});

}  // namespace dbus
