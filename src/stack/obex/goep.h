// GOEP: generic object exchange over the OBEX engine, for the file-transfer, object-push and
// synchronisation profile functions. It registers a service's security level and SDP record,
// builds the common request and confirm header records (Name, Type, Body or End of Body, Who,
// authentication triplets) before calling the OBEX client and server API, and logs each step
// with the prefix "GOEP:  " under its own trace level. Its functions run on the caller's thread.
//
// Header data: every text, body, Who value and triplet that a GOEP function puts into a record
// must be a GKI buffer (OBEX_GetBuf); the record owns it from then on and the engine frees it
// with the record. A record handed in follows the engine's rules for the client or server.
#pragma once

#include "win32/types.h"
#include "stack/obex/obex_capi.h"
#include "stack/obex/obex_errors.h"
#include "stack/obex/obex_headers.h"
#include "stack/obex/obex_sapi.h"
#include "stack/sdp/sdp_disc_db.h"

inline constexpr WORD GOEP_MAX_MTU = 0x4000;
inline constexpr WORD GOEP_OBJECT_TRANSFER_SERVICE = 0x1000;  // class-of-device service bit

// What GOEP_RegisterWithSdp publishes.
struct GoepSdpInfo {
    const char* service_name;  // may be null
    DWORD* record_handle;      // receives the SDP record handle
    BYTE scn;
    WORD service_uuid;
    WORD profile_version;  // 0 for no profile descriptor
};

// Trace level 255, no search pending, registration count 0 (also the state at load).
void GOEP_Init();
void GOEP_SetTraceLevel(BYTE level);
BYTE GOEP_GetTraceLevel();

// Security level of incoming connections to the RFCOMM channel; name may be null.
BOOL GOEP_SetSecurityMode(const char* service_name, DWORD service_id, BYTE level, WORD scn);

// End of a GOEP_ServiceSearch, on the search's SDP reader thread: the SDP status (0 success),
// the search's database and the caller's context. The database and the search go when the
// callback returns; the next search may start from then on.
using GoepSearchCallback = void (*)(WORD status, const SdpDiscoveryDb* db, void* context);

// Starts an SDP search of the peer for the service class; OBEX_ERR_STATE while one runs.
tOBEX_ERRORS GOEP_ServiceSearch(const BYTE* peer, WORD service_uuid, BYTE extra_buffer,
                                GoepSearchCallback callback, void* context);
// The peer's OBEX service of that class (and name, unless null) in the local SDP cache, with
// its channel in *scn; null when there is none (the stack keeps no cache: always null here).
const SdpDiscRecord* GOEP_FindService(const BYTE* peer, WORD service_uuid, const char* name,
                                      BYTE* scn);

// Client requests. name is a NUL-terminated wide text in a GKI buffer; type an ANSI text in a
// GKI buffer; body a GKI buffer of body_len bytes (null with 0 for none).
tOBEX_ERRORS GOEP_PutReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE final, WCHAR* name,
                         BYTE* body, DWORD body_len, tOBEX_HEADERS* headers);
tOBEX_ERRORS GOEP_GetReq(tOBEX_HANDLE client, tOBEX_HANDLE session, WCHAR* name, char* type,
                         BYTE final, tOBEX_HEADERS* headers);
tOBEX_ERRORS GOEP_OpenReq(tOBEX_HANDLE client, tOBEX_HANDLE* session, BYTE scn, const BYTE* peer,
                          tOBEX_HEADERS* headers);
tOBEX_ERRORS GOEP_ReOpenReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE scn, const BYTE* peer,
                            tOBEX_HEADERS* headers);
// triplets: a GKI buffer of `count` (at most 3) triplets whose data are GKI buffers; it is freed
// here and the data go to the record.
tOBEX_ERRORS GOEP_OpenReqWithAuth(tOBEX_HANDLE client, tOBEX_HANDLE session,
                                  tOBEX_TRIPLET* triplets, BYTE count, tOBEX_HEADERS* headers);

// SDP record of an OBEX service: 0 on success, 1 on failure. While at least one record made
// here exists, the local class of device carries the Object Transfer service bit.
int GOEP_RegisterWithSdp(GoepSdpInfo info);
int GOEP_DeregisterFromSdp(DWORD record_handle);
// Sets (TRUE) or clears the Object Transfer service bit of the local class of device.
void GOEP_SetObjectTransferBit(BOOL set);

// Server confirms.
tOBEX_ERRORS GOEP_PutCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE rsp_code,
                         tOBEX_HEADERS* headers);
tOBEX_ERRORS GOEP_GetCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE* body, DWORD body_len,
                         BYTE final, BYTE rsp_code, tOBEX_HEADERS* headers);
// who: a GKI buffer of who_len bytes, or null with 0; the response always carries Who.
tOBEX_ERRORS GOEP_OpenCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE rsp_code, BYTE* who,
                          WORD who_len, WORD mtu, tOBEX_HEADERS* headers);
// Refuses a CONNECT with 0x41 and the challenge triplets (as for GOEP_OpenReqWithAuth).
tOBEX_ERRORS GOEP_OpenUnauthorizedCnf(tOBEX_HANDLE server, tOBEX_HANDLE session,
                                      tOBEX_TRIPLET* triplets, BYTE count, tOBEX_HEADERS* headers);

// Texts for profile logs.
char* GOEP_BdAddrText(const BYTE* address, char* buffer);
const char* GOEP_ErrorName(DWORD err);
const char* GOEP_ResponseName(DWORD rsp_code);
// "%s returned error %s" when result is not 0.
void GOEP_TraceResult(const char* operation, DWORD result);
void GOEP_TraceOppRecord(const char* name, BYTE scn, WORD version, BYTE format_count,
                         const BYTE* formats);
void GOEP_TraceSyncRecord(const char* name, BYTE scn, WORD version, BYTE format_count,
                          const BYTE* formats);
void GOEP_TraceOppRecordName(const char* name, BYTE scn, WORD version);
void GOEP_TraceSupportedFormats(BYTE format_count, const BYTE* formats);
