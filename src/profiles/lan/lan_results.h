// Results of the LAN access and PAN service. The link outcomes its requesters hear are the
// client links' (profiles/serial/serial_results.h): up with the address still being renewed
// (BT_LINK_UP_NETWORK), ended after it was up (BT_LINK_LOST), failed (BT_LINK_FAILED) or failed
// with the driver's "start failed" (BT_LINK_FAILED_TO_START).
#pragma once

#include "common/bt_result.h"
#include "profiles/serial/serial_results.h"

inline constexpr BtResult BT_ERR_LAN_NO_FREE_SLOT = BT_ERR_BUSY;          // 0x81000001
inline constexpr BtResult BT_ERR_LAN_NO_CONFIG = BT_ERR_NO_APP_RECORD;    // 0x81000012
inline constexpr BtResult BT_ERR_LAN_NO_ADAPTER = BT_ERR_DEVICE_MISSING;  // 0x81000015
inline constexpr BtResult BT_ERR_LAN_CONNECT_REFUSED = 0x81000026;
inline constexpr BtResult BT_ERR_LAN_NAP_EXISTS = 0x81000191;
inline constexpr BtResult BT_ERR_LAN_ROLE_FORBIDS = 0x81000192;
inline constexpr BtResult BT_ERR_LAN_NO_LINK = 0x81000194;
inline constexpr BtResult BT_ERR_LAN_NO_ROLE = 0x81000195;
inline constexpr BtResult BT_ERR_LAN_NAP_NEEDS_PANU = 0x81000196;
// Role or link conditions not met (the code of a failed link).
inline constexpr BtResult BT_ERR_LAN_CONDITIONS = BT_LINK_FAILED;  // 0x810001A2

// The address renewal after a link to a network access point came up got no address (the
// adapter is there but no DHCP server answered).
inline constexpr BtResult BT_LINK_RENEW_FAILED = BT_ERR_DEVICE_MISSING;
