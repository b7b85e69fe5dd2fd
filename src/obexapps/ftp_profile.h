// The folder-browsing profile over GOEP: service class 0x1106, its OBEX Target and the listing
// Type. Each function builds the headers of one FTP operation into the record given (or a new
// one) and calls the OBEX or GOEP function. The FTP engines register as well-behaved, so every
// record handed in belongs to the engine afterwards, whatever the result; names are copied.
#pragma once

#include "drivers/interface/service_class.h"
#include "stack/obex/obex_capi.h"
#include "stack/obex/obex_headers.h"
#include "stack/obex/obex_sapi.h"
#include "win32/types.h"

// F9EC7BC4-953C-11D2-984E-525400DC9E09
inline constexpr BYTE kFtpTargetUuid[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                            0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

tOBEX_ERRORS FTP_ServerRegister(BYTE scn, const tOBEX_SERVER_CBACKS* callbacks,
                                tOBEX_HANDLE* handle);
tOBEX_ERRORS FTP_OpenCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE rsp_code, WORD mtu,
                         tOBEX_HEADERS* headers);
tOBEX_ERRORS FTP_OpenReq(tOBEX_HANDLE client, tOBEX_HANDLE* session, BYTE scn, const BYTE* peer,
                         tOBEX_HEADERS* headers);
tOBEX_ERRORS FTP_ReOpenReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE scn, const BYTE* peer,
                           tOBEX_HEADERS* headers);
tOBEX_ERRORS FTP_FolderReq(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_HEADERS* headers);
bool FTP_IsFolderReq(const tOBEX_HEADERS* headers);
// No name and no backup: an empty Name (the root). Backup without a name: no Name header.
tOBEX_ERRORS FTP_SetPathReq(tOBEX_HANDLE client, tOBEX_HANDLE session, const WCHAR* name,
                            BYTE backup, BYTE create, tOBEX_HEADERS* headers);
// body: a GKI buffer the record takes, or null.
tOBEX_ERRORS FTP_PutReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BYTE final, const WCHAR* name,
                        BYTE* body, DWORD body_len, DWORD total_len, tOBEX_HEADERS* headers);
tOBEX_ERRORS FTP_GetReq(tOBEX_HANDLE client, tOBEX_HANDLE session, const WCHAR* name,
                        tOBEX_HEADERS* headers);
tOBEX_ERRORS FTP_DeleteReq(tOBEX_HANDLE client, tOBEX_HANDLE session, const WCHAR* name,
                           tOBEX_HEADERS* headers);
