// Request codes of the driver's device manager (BTM) and of the driver-side profile links it
// fronts (code = 0x2A0000 + 4 x function number), and the codes of the events its reader gets
// (bit n of the read mask is event n).
#pragma once

#include "drivers/interface/driver_codes.h"

// Registration and events.
inline constexpr DWORD IOCTL_BTM_READ = StackIoctl(0x205);           // 0x2A0814
inline constexpr DWORD IOCTL_BTM_REGISTER = StackIoctl(0x210);       // 0x2A0840
inline constexpr DWORD IOCTL_BTM_DEREGISTER = StackIoctl(0x211);     // 0x2A0844
inline constexpr DWORD IOCTL_BTM_SET_READ_MASK = StackIoctl(0x212);  // 0x2A0848

// Local device and links.
inline constexpr DWORD IOCTL_BTM_DEVICE_RESET = StackIoctl(0x202);             // 0x2A0808
inline constexpr DWORD IOCTL_BTM_IS_DEVICE_UP = StackIoctl(0x204);             // 0x2A0810
inline constexpr DWORD IOCTL_BTM_REMNAME_ACTIVE = StackIoctl(0x213);           // 0x2A084C
inline constexpr DWORD IOCTL_BTM_START_INQUIRY = StackIoctl(0x214);            // 0x2A0850
inline constexpr DWORD IOCTL_BTM_CANCEL_INQUIRY = StackIoctl(0x215);           // 0x2A0854
inline constexpr DWORD IOCTL_BTM_SET_DISCOVERABILITY = StackIoctl(0x216);      // 0x2A0858
inline constexpr DWORD IOCTL_BTM_READ_DISCOVERABILITY = StackIoctl(0x217);     // 0x2A085C
inline constexpr DWORD IOCTL_BTM_SET_CONNECTABILITY = StackIoctl(0x218);       // 0x2A0860
inline constexpr DWORD IOCTL_BTM_READ_CONNECTABILITY = StackIoctl(0x219);      // 0x2A0864
inline constexpr DWORD IOCTL_BTM_SET_PERIODIC_INQUIRY = StackIoctl(0x21A);     // 0x2A0868
inline constexpr DWORD IOCTL_BTM_CANCEL_PERIODIC_INQUIRY = StackIoctl(0x21B);  // 0x2A086C
inline constexpr DWORD IOCTL_BTM_READ_REMOTE_NAME = StackIoctl(0x21C);         // 0x2A0870
inline constexpr DWORD IOCTL_BTM_IS_ACL_UP = StackIoctl(0x21D);                // 0x2A0874
inline constexpr DWORD IOCTL_BTM_GET_NUM_ACL_LINKS = StackIoctl(0x21E);        // 0x2A0878
inline constexpr DWORD IOCTL_BTM_SET_HOLD_MODE = StackIoctl(0x21F);            // 0x2A087C
inline constexpr DWORD IOCTL_BTM_SET_SNIFF_MODE = StackIoctl(0x220);           // 0x2A0880
inline constexpr DWORD IOCTL_BTM_CANCEL_SNIFF_MODE = StackIoctl(0x221);        // 0x2A0884
inline constexpr DWORD IOCTL_BTM_UNPAIR_DEVICE = StackIoctl(0x223);            // 0x2A088C
inline constexpr DWORD IOCTL_BTM_SET_CONNECTION_FILTERS = StackIoctl(0x225);   // 0x2A0894
inline constexpr DWORD IOCTL_BTM_SET_THIRD_FILTERS = StackIoctl(0x226);        // 0x2A0898
inline constexpr DWORD IOCTL_BTM_SEC_BOND = StackIoctl(0x228);                 // 0x2A08A0
inline constexpr DWORD IOCTL_BTM_DEVICE_AUTHORIZED = StackIoctl(0x229);        // 0x2A08A4
inline constexpr DWORD IOCTL_BTM_PIN_CODE_REPLY = StackIoctl(0x22A);           // 0x2A08A8
inline constexpr DWORD IOCTL_BTM_DELETE_DEVICE = StackIoctl(0x22B);            // 0x2A08AC
inline constexpr DWORD IOCTL_BTM_ADD_DEVICE = StackIoctl(0x22C);               // 0x2A08B0
inline constexpr DWORD IOCTL_BTM_SET_SECURITY_LEVEL = StackIoctl(0x22D);       // 0x2A08B4
inline constexpr DWORD IOCTL_BTM_SET_PAIRABLE_MODE = StackIoctl(0x22E);        // 0x2A08B8
inline constexpr DWORD IOCTL_BTM_SET_PIN_TYPE = StackIoctl(0x22F);             // 0x2A08BC
inline constexpr DWORD IOCTL_BTM_SET_SECURITY_MODE = StackIoctl(0x230);        // 0x2A08C0
inline constexpr DWORD IOCTL_BTM_ALLOC_SECURITY_INDEX = StackIoctl(0x231);     // 0x2A08C4
inline constexpr DWORD IOCTL_BTM_RELEASE_SECURITY_INDEX = StackIoctl(0x232);   // 0x2A08C8
inline constexpr DWORD IOCTL_BTM_SET_INQUIRY_FILTERS = StackIoctl(0x233);      // 0x2A08CC
inline constexpr DWORD IOCTL_BTM_SET_TRACE_LEVEL = StackIoctl(0x234);          // 0x2A08D0
inline constexpr DWORD IOCTL_BTM_SET_DEV_CLASS = StackIoctl(0x235);            // 0x2A08D4
inline constexpr DWORD IOCTL_BTM_SET_LOCAL_NAME = StackIoctl(0x236);           // 0x2A08D8
inline constexpr DWORD IOCTL_BTM_IS_DEVICE_PRESENT = StackIoctl(0x237);        // 0x2A08DC
inline constexpr DWORD IOCTL_BTM_CREATE_SCO = StackIoctl(0x238);               // 0x2A08E0
inline constexpr DWORD IOCTL_BTM_REMOVE_SCO = StackIoctl(0x239);               // 0x2A08E4
inline constexpr DWORD IOCTL_BTM_ROLE_REQUEST = StackIoctl(0x23A);             // 0x2A08E8
inline constexpr DWORD IOCTL_BTM_READ_LOCAL_VERSION = StackIoctl(0x23E);       // 0x2A08F8
inline constexpr DWORD IOCTL_BTM_SWITCH_ROLE = StackIoctl(0x23F);              // 0x2A08FC
inline constexpr DWORD IOCTL_BTM_GET_ACL_DISC_REASON = StackIoctl(0x240);      // 0x2A0900
inline constexpr DWORD IOCTL_BTM_GET_SCO_DISC_REASON = StackIoctl(0x241);      // 0x2A0904
inline constexpr DWORD IOCTL_BTM_READ_SCO_BD_ADDR = StackIoctl(0x242);         // 0x2A0908
inline constexpr DWORD IOCTL_BTM_READ_SCO_HANDLE = StackIoctl(0x243);          // 0x2A090C
inline constexpr DWORD IOCTL_BTM_SET_SCO_IND_CB = StackIoctl(0x244);           // 0x2A0910
inline constexpr DWORD IOCTL_BTM_ACCEPT_SCO = StackIoctl(0x245);               // 0x2A0914
inline constexpr DWORD IOCTL_BTM_REJECT_SCO = StackIoctl(0x246);               // 0x2A0918
inline constexpr DWORD IOCTL_BTM_SET_DEF_LINK_POLICY = StackIoctl(0x247);      // 0x2A091C
inline constexpr DWORD IOCTL_BTM_SET_LINK_SUPER = StackIoctl(0x248);           // 0x2A0920
inline constexpr DWORD IOCTL_BTM_READ_REMOTE_VERSION = StackIoctl(0x24A);      // 0x2A0928
inline constexpr DWORD IOCTL_BTM_SET_ACCESSIBILITY = StackIoctl(0x250);        // 0x2A0940
inline constexpr DWORD IOCTL_BTM_READ_ACL_MODE = StackIoctl(0x253);            // 0x2A094C
inline constexpr DWORD IOCTL_BTM_SET_PARK_MODE = StackIoctl(0x254);            // 0x2A0950
inline constexpr DWORD IOCTL_BTM_CANCEL_PARK_MODE = StackIoctl(0x255);         // 0x2A0954
inline constexpr DWORD IOCTL_BTM_SET_LINK_POLICY = StackIoctl(0x256);          // 0x2A0958
inline constexpr DWORD IOCTL_BTM_SET_DEF_SUPER_TOUT = StackIoctl(0x257);       // 0x2A095C
inline constexpr DWORD IOCTL_BTM_SET_FEATURE_MASK = StackIoctl(0x25A);         // 0x2A0968
inline constexpr DWORD IOCTL_BTM_CLR_FEATURE_MASK = StackIoctl(0x25B);         // 0x2A096C
inline constexpr DWORD IOCTL_BTM_CHG_ACL_PROFILE_MASK = StackIoctl(0x25C);     // 0x2A0970
inline constexpr DWORD IOCTL_BTM_SET_ESCO_MODE = StackIoctl(0x25D);            // 0x2A0974
inline constexpr DWORD IOCTL_BTM_READ_ESCO_PARAMS = StackIoctl(0x25E);         // 0x2A0978
inline constexpr DWORD IOCTL_BTM_CHG_ESCO_LPARAMS = StackIoctl(0x25F);         // 0x2A097C
inline constexpr DWORD IOCTL_BTM_ESCO_CONN_RSP = StackIoctl(0x260);            // 0x2A0980
inline constexpr DWORD IOCTL_BTM_ESCO_REG_EVENTS = StackIoctl(0x261);          // 0x2A0984
inline constexpr DWORD IOCTL_BTM_POWER_STATE_CHANGE = StackIoctl(0x143);       // 0x2A050C

// Driver-side profile links.
inline constexpr DWORD IOCTL_BTM_LAP_CONFIG_CHANGED = StackIoctl(0x1BA);  // 0x2A06E8
inline constexpr DWORD IOCTL_BTM_LAP_SERVICE_START = StackIoctl(0x1BB);   // 0x2A06EC
inline constexpr DWORD IOCTL_BTM_LAP_SERVICE_STOP = StackIoctl(0x1BC);    // 0x2A06F0
inline constexpr DWORD IOCTL_BTM_HID_CONNECT = StackIoctl(0x1D0);         // 0x2A0740
inline constexpr DWORD IOCTL_BTM_HID_DISCONNECT = StackIoctl(0x1D1);      // 0x2A0744
inline constexpr DWORD IOCTL_BTM_HID_GET_STATE = StackIoctl(0x1D2);       // 0x2A0748
inline constexpr DWORD IOCTL_BTM_AV_CONNECT = StackIoctl(0x1DA);          // 0x2A0768
inline constexpr DWORD IOCTL_BTM_AV_DISCONNECT = StackIoctl(0x1DB);       // 0x2A076C
inline constexpr DWORD IOCTL_BTM_AV_GET_STATE = StackIoctl(0x1DC);        // 0x2A0770
inline constexpr DWORD IOCTL_BTM_PAN = StackIoctl(0x403);                 // 0x2A100C

static_assert(IOCTL_BTM_READ == 0x2A0814 && IOCTL_BTM_SET_READ_MASK == 0x2A0848);
static_assert(IOCTL_BTM_ESCO_REG_EVENTS == 0x2A0984 && IOCTL_BTM_PAN == 0x2A100C);
static_assert(IOCTL_BTM_SET_ACCESSIBILITY == 0x2A0940 && IOCTL_BTM_READ_REMOTE_VERSION == 0x2A0928);

enum BtmEventCode : DWORD {
    BTM_EVT_DEVICE_DETECTED = 1,
    BTM_EVT_DEVICE_REMOVED = 2,
    BTM_EVT_ACL_CHANGE = 3,
    BTM_EVT_INQ_DB_CHANGE = 4,
    BTM_EVT_INQ_COMPLETE = 5,
    BTM_EVT_INQ_RESULT = 6,
    BTM_EVT_REMOTE_NAME = 7,
    BTM_EVT_AUTHORIZE = 8,
    BTM_EVT_PIN_REQUEST = 9,
    BTM_EVT_LINK_KEY = 10,
    BTM_EVT_AUTH_COMPLETE = 11,
    BTM_EVT_SECURITY_SIXTH = 12,
    BTM_EVT_DEVICE_INFO = 13,
    BTM_EVT_SCO_UP = 14,
    BTM_EVT_SCO_DOWN = 15,
    BTM_EVT_SCO_INDICATION = 16,
    BTM_EVT_LAN_UP = 17,
    BTM_EVT_LAN_DOWN = 18,
    BTM_EVT_PORT_UP = 19,
    BTM_EVT_PORT_DOWN = 20,
    BTM_EVT_HID = 21,
    BTM_EVT_AV = 22,
    BTM_EVT_GNW_STATUS = 23,
    BTM_EVT_DEVICE_ENABLED = 25,
    BTM_EVT_DEVICE_DISABLED = 26,
    BTM_EVT_NOTIFY27 = 27,
    BTM_EVT_NOTIFY28 = 28,
    BTM_EVT_ESCO = 29,
};

// Statuses of the BTM replies, which the request functions return; 6, 9 and 10 are the
// functions' own for a request that was not sent or not answered.
enum BtmStatus : WORD {
    BTM_SUCCESS = 0,
    BTM_CMD_STARTED = 1,
    BTM_BUSY = 2,
    BTM_ILLEGAL_VALUE = 5,
    BTM_NO_RESOURCES = 6,  // request not sent (functions that report it as 6)
    BTM_NO_LINK = 7,       // no ACL link to the address given
    BTM_NOT_SENT = 9,      // request not sent (every other function with a status result)
    BTM_LOCAL_VERSION_UNREADABLE = 10,
    BTM_DEVICE_NOT_UP = 12,
};

// Reason byte of a refused PIN or authorization reply.
inline constexpr BYTE BTM_REPLY_ACCEPT = 0;
inline constexpr BYTE BTM_REPLY_REFUSE = 11;
