// What a method body may ask about the remote call it serves: the calling client, the object
// path, and an event sink addressed to the caller (for methods that register a sink by value,
// where the client cannot pass an interface pointer across processes).
#pragma once

#include "win32/com/class_desc.h"

#include <functional>
#include <string>

namespace dbus {

// The unique bus name of the client whose call this thread runs; empty outside a remote call.
std::string CallerName();
// The object path the current call was made on; empty outside a remote call.
std::string CallerObjectPath();
// False while a TryOnBus method runs on the server's bus thread, where it must answer without
// waiting or return E_PENDING (com::Lane); true on a worker and outside a remote call.
bool CallMayWait();
// A new sink (one reference for the caller) that sends the events of the current object's class
// to the calling client as signals on the object's path; E_UNEXPECTED outside a remote call.
// Once the client has left the bus, the sink's Invoke returns RPC_E_DISCONNECTED.
HRESULT CreateCallerSink(IDispatch** sink);

// Calls `observer` with the unique name of every client that leaves the bus, after the server
// released what the client held, on the server's bus thread (so it must not block): for what a
// class keeps per client outside its objects, such as sinks registered by value. Observers stay
// for the life of the process.
void AddClientGoneObserver(std::function<void(const std::string& client)> observer);
// Tells the observers (the server, when a client has gone).
void NotifyClientGone(const std::string& client);

}  // namespace dbus
