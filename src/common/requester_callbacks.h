// The requester callbacks that automation objects hand to the connection manager with a
// request, and that the services and client applications call back with the requester (the
// opaque automation object) first. The manager calls them itself only to report a request that
// failed after it was accepted.
#pragma once

#include "common/bt_result.h"
#include "win32/types.h"

// Serial, dial-up, fax and LAN access links: (requester, peer, class, name, UUID, COM port,
// status).
using SerialStateCallback = void (*)(void* requester, const BYTE* peer, const BYTE* devClass,
                                     const char* name, const BYTE* uuid, BYTE comPort,
                                     DWORD status);
// Audio links (audio gateway, headset, hands-free): (requester, peer, class, name, value,
// result).
using AudioStateCallback = void (*)(void* requester, const BYTE* peer, const BYTE* devClass,
                                    const char* name, DWORD value, DWORD result);
// PAN client links and the HCRP printer: (requester, peer, class, name, UUID, state).
using PanStateCallback = void (*)(void* requester, const BYTE* peer, const BYTE* devClass,
                                  const char* name, const BYTE* uuid, DWORD state);
// LAN access state changes as the LAN access service reports them (seven values).
using LapStateCallback = void (*)(void* requester, const BYTE* peer, const BYTE* devClass,
                                  const char* name, const BYTE* uuid, DWORD value, DWORD state);
// HID links: (requester, peer, value, result).
using HidStateCallback = void (*)(void* requester, const BYTE* peer, DWORD value, DWORD result);
// Object push outcome: (requester, peer, class, name, UUID, operation 1 push 2 pull 3 exchange,
// result, pointer to a per-operation value).
using OppResultCallback = void (*)(void* requester, const BYTE* peer, const BYTE* devClass,
                                   const char* name, const BYTE* uuid, DWORD operation,
                                   DWORD result, void* value);
// Object push progress: (requester, operation, object name, bytes done, total, status).
using OppProgressCallback = void (*)(void* requester, LONG operation, const WCHAR* objectName,
                                     LONG done, LONG total, LONG status);
// Synchronisation outcome: (requester, peer, class, name, UUID, result).
using SyncResultCallback = void (*)(void* requester, const BYTE* peer, const BYTE* devClass,
                                    const char* name, const BYTE* uuid, DWORD result);
// Synchronisation progress: (requester, store, items done, items total, status).
using SyncProgressCallback = void (*)(void* requester, LONG store, LONG done, LONG total,
                                      LONG status);
// A referenced-object client's service lookup: (requester, peer, class, name, UUID, service
// name, RFCOMM channel found or 0).
using BppScnCallback = void (*)(void* requester, const BYTE* peer, const BYTE* devClass,
                                const char* name, const BYTE* uuid, const char* serviceName,
                                BYTE scn);
// Discovery of a device's services: (context, peer, found count, result).
using DiscoveryCallback = void (*)(void* context, const BYTE* peer, WORD found, BtResult result);

// The file transfer client engine's reports (Windows/Middleware/ftp/ftp_client.h); the manager
// calls its open-completed report (handle, 1, result) itself when an open fails early.
class IFTPSink;
