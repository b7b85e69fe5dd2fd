// What the SDP records and security registrations of the local services have in common.
#pragma once

#include "config/app_srv_cfg.h"
#include "stack/sdp/sdp_api.h"
#include "win32/types.h"

// The L2CAP channel and multiplexer numbers under which RFCOMM security is registered.
inline constexpr WORD kSecurityPsmRfcomm = 3;
inline constexpr DWORD kSecurityMuxRfcomm = 3;

// Adds the language base (English, UTF-8, attributes at 0x0100); FALSE when refused.
BOOL AddLanguageBase(DWORD record);
// Adds the public browse group and the language base; FALSE when either was refused.
BOOL AddBrowseGroupAndLanguage(DWORD record);

// The security bits a configuration asks for: on incoming links 1 authorization,
// 2 authentication, 4 encryption; on outgoing links 0x10 authentication, 0x20 encryption.
WORD IncomingSecurityLevel(const CBTAppSrvCfg& cfg);
WORD OutgoingSecurityLevel(const CBTAppSrvCfg& cfg);

// Registers the configuration's incoming security requirement for RFCOMM channel `scn`, with
// `extraBits` added to the level; nothing when the configuration names no security id.
void RegisterRfcommIncomingSecurity(const CBTServiceCfg& cfg, BYTE scn, WORD extraBits = 0);

// Creates the record of an OBEX service on RFCOMM channel `scn`: L2CAP, RFCOMM and OBEX, the
// class `classUuid`, browse group and language, and the profile `profileUuid` at version 1.0;
// the caller names it. 0 when no record could be created.
DWORD CreateObexRecord(WORD classUuid, WORD profileUuid, BYTE scn);
