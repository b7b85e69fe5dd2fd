// Results of the LAN access and PAN service and the link outcomes its requesters hear.
#pragma once

#include "connmgr/bt_result.h"

inline constexpr BtResult BT_ERR_LAN_NO_FREE_SLOT = BT_ERR_BUSY;  // 0x81000001
inline constexpr BtResult BT_ERR_LAN_NO_CONFIG = 0x81000012;
inline constexpr BtResult BT_ERR_LAN_NO_ADAPTER = BT_ERR_DEVICE_MISSING;  // 0x81000015
inline constexpr BtResult BT_ERR_LAN_CONNECT_REFUSED = 0x81000026;
inline constexpr BtResult BT_ERR_LAN_NAP_EXISTS = 0x81000191;
inline constexpr BtResult BT_ERR_LAN_ROLE_FORBIDS = 0x81000192;
inline constexpr BtResult BT_ERR_LAN_NO_LINK = 0x81000194;
inline constexpr BtResult BT_ERR_LAN_NO_ROLE = 0x81000195;
inline constexpr BtResult BT_ERR_LAN_NAP_NEEDS_PANU = 0x81000196;
// Role or link conditions not met; also the outcome of a link that failed.
inline constexpr BtResult BT_ERR_LAN_CONDITIONS = 0x810001A2;

// Link outcomes: up, with the IP address still being renewed; ended after it was up; failed
// with the driver's "start failed".
inline constexpr BtResult BT_LINK_UP_RENEWING = 0x81000013;
inline constexpr BtResult BT_LINK_ENDED = 0x810001A1;
inline constexpr BtResult BT_LINK_FAILED = BT_ERR_LAN_CONDITIONS;
inline constexpr BtResult BT_LINK_START_FAILED = 0x810001A3;
// The address renewal after a link to a network access point came up did not get an address
// (the adapter is there but no DHCP server answered).
inline constexpr BtResult BT_LINK_RENEW_FAILED = BT_ERR_DEVICE_MISSING;
