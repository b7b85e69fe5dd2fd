// The server methods of the object push, synchronisation and file transfer classes: the
// manager starts its server with the service GUID the client named (16 bytes), or stops it.
#pragma once

#include "connmgr/bt_comif.h"
#include "win32/com/com.h"

using ObexServerCreate = BtResult (CBtComIf::*)(const BYTE* guid);
using ObexServerRemove = BtResult (CBtComIf::*)();

// In the method frame: E_INVALIDARG for a short GUID, else the manager's result unchanged.
HRESULT CreateObexServer(const char* source, const char* method, const VARIANT& guid,
                         ObexServerCreate create);
HRESULT RemoveObexServer(const char* source, const char* method, ObexServerRemove remove);
