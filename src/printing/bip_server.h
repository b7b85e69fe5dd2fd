// The imaging responder's image push server, in two flavours side by side, each with its own
// OBEX server on its own RFCOMM channel and at most one session: image push stores received
// images in the imaging inbox, the print server stores them in a private folder and prints each
// one at once. A peer connects with the ImagePush target, may GET the imaging-capabilities
// object and PUTs images; the final PUT of each is answered with the image handle "1000001".
//
// The engine runs on the OBEX server core (obexapps/obex_server_core.h): its callbacks run on the
// BTU task; registration, close and the late authorization answer come from the imaging service.
#pragma once

#include "obexapps/obex_server_core.h"
#include "win32/types.h"

// The states, as the trace names them.
enum BipServerState : DWORD {
    kBipStopped = 0,
    kBipClosed = 1,
    kBipOpenPending = 2,
    kBipOpen = 3,
    kBipGetPending = 4,
    kBipGet = 5,
    kBipGetDonePending = 6,
    kBipPutPending = 7,
    kBipPutEmptyPending = 8,
    kBipPut = 9,
    kBipPutDonePending = 10,
    kBipClosePending = 11,
    kBipPrinting = 12,
};

// The application callback's events.
enum BipServerEvent : DWORD {
    kBipEvtConnect = 0,
    kBipEvtGet = 1,
    kBipEvtGetDone = 2,
    kBipEvtPut = 4,
    kBipEvtPutDone = 5,
    kBipEvtDisconnect = 6,
};

// The imaging capabilities this server announces (356 bytes, no terminating zero).
extern const char kBipImagingCapabilities[];
inline constexpr size_t kBipImagingCapabilitiesSize = 356;
// The largest image taken: the maxsize the capabilities announce.
inline constexpr DWORD kBipMaxImageSize = 2758320;

// What the engine asks of the imaging service; each may be null.
struct BipServiceHooks {
    void (*sessionOpen)(WORD session, const BYTE* peer, WORD portHandle, BOOL printServer);
    void (*sessionClose)(WORD session, BOOL printServer);
    // Whether an image of that name can be printed (print server, before anything is stored).
    BOOL (*canPrint)(const char* objectName);
    // Prints a stored image; returns once printing has been started.
    BOOL (*printFile)(const char* path, const char* objectName);
};
void BipServer_SetServiceHooks(const BipServiceHooks* hooks);

// Registers the flavour's OBEX server on `scn`; `folder` is the default transfer folder. A
// flavour already registered is left as it is (result 0).
void BipServerRegister(const WCHAR* folder, BYTE scn, BYTE uniqueNames,
                       ObexServerAppCallback appCallback, DWORD* serverHandle, DWORD* result,
                       BOOL printServer);
void BIP_ServerClose(DWORD serverHandle, BOOL printServer);
// The application's late answer to a request it answered PENDING (any thread).
void BIP_ServerEventAuthorization(DWORD session, DWORD event, DWORD result,
                                  const WCHAR* overridePath, BOOL printServer);

// The state of the flavour's session (kBipClosed when none, kBipStopped when not registered).
DWORD BipServerState(BOOL printServer);
