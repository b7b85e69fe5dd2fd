// The printer side of basic printing: one server object listening on two OBEX servers, the job
// channel (Target DirectPrinting) and the status channel (Target PrintingStatus). On either, a
// sender asks questions and manages jobs with SOAP requests in GETs of type "x-obex/bt-SOAP"; on
// the job channel it pushes XHTML-print documents and vCards with PUT. Each document is stored in
// a rotating folder BPPTEMP0..9 beneath the temporary folder and handed to the suite's HTML print
// program with the options of its job's ticket; vCards are laid out as XHTML pages first, and the
// images an XHTML document references are fetched back from the sender before it is printed.
//
// The OBEX callbacks run on the BTU task; BPP_ServerOpen and BPP_ServerClose on the service's
// thread while no callback runs. The server object has no lock of its own; its job cache has one.
#pragma once

#include "printing/bpp_ticket.h"
#include "win32/types.h"

#include <string>
#include <vector>

// The states of the job channel (the status channel uses closed, open and get).
enum BppServerState : DWORD {
    kBppStopped = 0,
    kBppClosed = 1,
    kBppOpenPending = 2,
    kBppOpen = 3,
    kBppGet = 4,
    kBppGetPending = 5,
    kBppPut = 6,
};

// Results of BPP_ServerOpen besides 0.
inline constexpr DWORD kBppErrServerExists = 0x820001B1;
inline constexpr DWORD kBppErrObexResources = 0x8100000E;
inline constexpr DWORD kBppErrObexUnavailable = 0x820001B3;
inline constexpr DWORD kBppErrObexParameter = 0x820001B4;
inline constexpr DWORD kBppErrObexOther = 1;

// The largest SOAP request and document taken from a sender.
inline constexpr size_t kBppMaxSoapRequest = 64 * 1024;
inline constexpr size_t kBppMaxDocument = 32 * 1024 * 1024;

class CBppSrvApi;

// What the printing service hears from the server: a session opens on the job channel (the
// sender's address and RFCOMM port handle) and it closes again.
struct BppServiceCallbacks {
    void (*sessionOpen)(const BYTE* peer, WORD portHandle, CBppSrvApi* server);
    void (*sessionClose)(CBppSrvApi* server);
};

// Registers both OBEX servers; `folder` is where documents are stored. 0 or an error: the
// server exists already, or OBEX refused (the server object is then gone).
DWORD BPP_ServerOpen(const char* folder, BYTE jobScn, BYTE statusScn,
                        const BppServiceCallbacks& callbacks, CBppSrvApi** server);
// Unregisters and deletes the server; 2 for an object that is not the registered one.
DWORD BPP_ServerClose(CBppSrvApi* server);
// The user's answer to a connect waiting for one (none waits: connects are authorized at once).
void BPP_ServerEventAuthorization(CBppSrvApi* server, DWORD event, DWORD result);

// The states of the two channels, for the service and tests (kBppStopped without a server).
DWORD BppJobChannelState();
DWORD BppStatusChannelState();
