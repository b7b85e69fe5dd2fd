// The events the connection and audio classes share, described once for their class
// descriptions: the serial-family StateChange (dial-up, fax, serial port, LAN access) and the
// audio classes' StateChange and ConnectionRequest.
#pragma once

#include "win32/com/class_desc.h"

#include <vector>

inline constexpr DISPID DISPID_StateChange = 1;
inline constexpr DISPID DISPID_ConnectionRequest = 2;

// StateChange (address[6], class[3], name[248], service UUID[16], SHORT value, LONG status).
com::EventDesc SerialStateChangeEvent();
// StateChange (address, class, name, LONG value, LONG result) and ConnectionRequest (address,
// class, name).
std::vector<com::EventDesc> AudioEvents();
