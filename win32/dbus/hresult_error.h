// How an HRESULT travels on D-Bus. A success is a method return whose first argument is the
// HRESULT (S_OK, S_FALSE...); a failure is an error reply named
// "com.kelvorn.Morvane.Error.<Name>" whose message starts with the code in hex, then a short
// text: "0x80070057: invalid argument". busctl and gdbus then show failures as failures, and
// a client gets the exact code back from the message.
#pragma once

#include "win32/types.h"

#include <string>

namespace dbus {

inline constexpr const char* kErrorPrefix = "com.kelvorn.Morvane.Error.";

// "com.kelvorn.Morvane.Error.InvalidArg" for E_INVALIDARG; "...Error.HResult" for a code
// without a name of its own (a connection manager result, for one).
std::string HresultErrorName(HRESULT hr);
// "0x80070057: invalid argument"; "0x81000026: the radio is not up" through the text source;
// "0x81ffffff: failed" for a code nobody names.
// With `why`, that replaces the code's text: "0x80070057: address: 5 bytes, 6 expected".
std::string HresultErrorMessage(HRESULT hr, const std::string& why = {});
// A text for codes of the system's own (the connection manager's results), set by the layer
// that knows them: null for a code it does not know. Read for each error reply.
using HresultTextSource = const char* (*)(HRESULT hr);
void SetHresultTextSource(HresultTextSource source);
// The HRESULT of an error reply of this server: true when `name` carries the prefix and the
// message starts with "0x" and eight hex digits.
bool ParseHresultError(const std::string& name, const std::string& message, HRESULT* hr);

}  // namespace dbus
