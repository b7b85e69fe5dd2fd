// BtResult: the 32-bit result of the connection manager, the profiles and the engines. 0 is
// success; a failure carries 0x81 in its top byte and a code grouped by area in its low 12 bits
// (three printing-server refusals carry 0x82, and one refusal is the system's E_FAIL). Client
// programs see these numbers unchanged, so they never move.
#pragma once

#include <cstdint>

using BtResult = uint32_t;

inline constexpr BtResult BT_SUCCESS = 0;

// General.
inline constexpr BtResult BT_ERR_BUSY = 0x81000001;  // a request pends, or the link exists
inline constexpr BtResult BT_ERR_SERVICE_NOT_OFFERED = 0x81000006;
inline constexpr BtResult BT_ERR_NO_RESOURCES = 0x8100000E;  // no memory or no free slot
inline constexpr BtResult BT_ERR_DUN_LAP_EXCLUSIVE = 0x81000014;
inline constexpr BtResult BT_ERR_DEVICE_MISSING = 0x81000015;
inline constexpr BtResult BT_ERR_RADIO_NOT_UP = 0x81000026;

// Authentication outcomes (from the HCI status of a finished authentication).
inline constexpr BtResult BT_ERR_AUTH_FAILED = 0x810000F1;
inline constexpr BtResult BT_ERR_PAIRING_NOT_ALLOWED = 0x810000F2;
inline constexpr BtResult BT_ERR_AUTH_TIMEOUT = 0x810000F3;
inline constexpr BtResult BT_ERR_PAGE_TIMEOUT = 0x810000F4;
inline constexpr BtResult BT_ERR_UNSUPPORTED_FEATURE = 0x810000F5;
inline constexpr BtResult BT_ERR_REPEATED_ATTEMPTS = 0x810000F6;

// File transfer.
inline constexpr BtResult BT_ERR_FTP_EXISTS = 0x81000104;  // server exists, or 5 clients
inline constexpr BtResult BT_ERR_FTP_NO_CLIENT = 0x81000114;

// Object push.
inline constexpr BtResult BT_ERR_OPP_NO_SERVER = 0x81000122;
inline constexpr BtResult BT_ERR_OPP_EXISTS = 0x81000124;
inline constexpr BtResult BT_ERR_OPP_NONE = 0x81000131;

// Synchronisation.
inline constexpr BtResult BT_ERR_SYNC_EXISTS = 0x81000161;
inline constexpr BtResult BT_ERR_SYNC_NO_SERVER = 0x81000162;
inline constexpr BtResult BT_ERR_SYNC_NONE = 0x81000163;

// Service discovery.
inline constexpr BtResult BT_ERR_DISCOVERY_FAILED = 0x81000181;
inline constexpr BtResult BT_ERR_DISCOVERY_PAGE = 0x81000182;       // SDP status 0xFFF7
inline constexpr BtResult BT_ERR_DISCOVERY_LINK_LOST = 0x81000183;  // SDP status 0xFFF6
inline constexpr BtResult BT_ERR_DISCOVERY_RESPONSE = 0x81000184;   // 0xFFF4, 0xFFF5, 1 to 5

// Imaging and printing.
inline constexpr BtResult BT_ERR_BIP_EXISTS = 0x810001B1;
inline constexpr BtResult BT_ERR_BIP_NONE = 0x810001B2;
inline constexpr BtResult BT_ERR_BIP_NO_SERVER = 0x810001B3;
inline constexpr BtResult BT_ERR_PRINT_SERVER_EXISTS = 0x820001B1;
inline constexpr BtResult BT_ERR_BPP_NONE = 0x820001B2;
inline constexpr BtResult BT_ERR_BPP_NO_SERVER = 0x820001B3;

// The server form of the GNW connection.
inline constexpr BtResult BT_ERR_GNW_SERVER_FORM = 0x80004005;

// The result of a finished authentication as clients see it: HCI statuses 4, 5, 8, 16, 17,
// 23, 24, 26, 32, 34 and 41 become the authentication codes, every other status stays.
BtResult AuthenticationStatusToResult(uint32_t hciStatus);

// What a failure code means in words ("the radio is not up"), or the part of the system that
// failed for a code a service or engine gave; null for a code outside the manager's ranges.
const char* BtResultText(BtResult result);
