// Results of the serial family's services and client applications.
#pragma once

#include "common/bt_result.h"

inline constexpr BtResult BT_ERR_NO_COM_PORT_FOR_SERVICE = 1;  // the serial service's start
inline constexpr BtResult BT_ERR_NO_SCN = 0x81000003;
inline constexpr BtResult BT_ERR_NO_SDP_RECORD = 0x81000004;
inline constexpr BtResult BT_ERR_RFCOMM_NOT_OPENED = 0x81000005;
inline constexpr BtResult BT_ERR_NO_COM_PORT = 0x81000007;
inline constexpr BtResult BT_ERR_NO_MODEM = 0x8100000C;
inline constexpr BtResult BT_ERR_NO_APP_RECORD = 0x81000012;
inline constexpr BtResult BT_ERR_COM_PORT_BUSY = 0x81000016;

// Link outcomes reported to the requester.
inline constexpr BtResult BT_LINK_UP_NETWORK = 0x81000013;  // LAN access and dial-up clients
inline constexpr BtResult BT_LINK_LOST = 0x810001A1;
inline constexpr BtResult BT_LINK_FAILED = 0x810001A2;
inline constexpr BtResult BT_LINK_FAILED_TO_START = 0x810001A3;  // driver reason 15
inline constexpr BtResult BT_LINK_CLOSED = 0x810001A4;           // driver reason 21
inline constexpr BtResult BT_LINK_DROPPED = 0x810001A5;          // driver reason 22
