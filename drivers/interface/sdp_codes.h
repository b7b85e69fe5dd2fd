// Request codes of the driver's SDP database and searches.
#pragma once

#include "drivers/interface/driver_codes.h"

inline constexpr DWORD IOCTL_SDP_ADD_ADDITION_PROTO_LISTS = StackIoctl(0x17F);  // 0x2A05FC
inline constexpr DWORD IOCTL_SDP_START_SEARCH = StackIoctl(0x180);              // 0x2A0600
inline constexpr DWORD IOCTL_SDP_CREATE_RECORD = StackIoctl(0x181);             // 0x2A0604
inline constexpr DWORD IOCTL_SDP_DELETE_RECORD = StackIoctl(0x182);             // 0x2A0608
inline constexpr DWORD IOCTL_SDP_ADD_ATTRIBUTE = StackIoctl(0x183);             // 0x2A060C
inline constexpr DWORD IOCTL_SDP_ADD_SEQUENCE = StackIoctl(0x184);              // 0x2A0610
inline constexpr DWORD IOCTL_SDP_ADD_UUID_SEQUENCE = StackIoctl(0x185);         // 0x2A0614
inline constexpr DWORD IOCTL_SDP_ADD_PROTOCOL_LIST = StackIoctl(0x186);         // 0x2A0618
inline constexpr DWORD IOCTL_SDP_ADD_PROFILE_DESC = StackIoctl(0x187);          // 0x2A061C
inline constexpr DWORD IOCTL_SDP_ADD_LANGUAGE_BASE = StackIoctl(0x188);         // 0x2A0620
inline constexpr DWORD IOCTL_SDP_ADD_CLASS_ID_LIST = StackIoctl(0x189);         // 0x2A0624
inline constexpr DWORD IOCTL_SDP_DELETE_ATTRIBUTE = StackIoctl(0x18A);          // 0x2A0628
inline constexpr DWORD IOCTL_SDP_TRACE_LEVEL = StackIoctl(0x18B);               // 0x2A062C
inline constexpr DWORD IOCTL_SDP_READ_RECORD = StackIoctl(0x18C);               // 0x2A0630
inline constexpr DWORD IOCTL_SDP_READ_ATTRIBUTE = StackIoctl(0x18D);            // 0x2A0634
inline constexpr DWORD IOCTL_SDP_RELEASE_SEARCH = StackIoctl(0x18E);            // 0x2A0638
inline constexpr DWORD IOCTL_SDP_WAIT_SEARCH = StackIoctl(0x18F);               // 0x2A063C

static_assert(IOCTL_SDP_ADD_ADDITION_PROTO_LISTS == 0x2A05FC && IOCTL_SDP_WAIT_SEARCH == 0x2A063C);

// Statuses of the SDP replies and of a search's end (the wait request's reply).
inline constexpr WORD SDP_SEARCH_OK = 0;
inline constexpr WORD SDP_NO_SUCH_RECORD = 0x0004;  // an add or delete for an unknown record
inline constexpr WORD SDP_SEARCH_NO_RECORDS = 0xFFF0;
inline constexpr WORD SDP_SEARCH_BUSY = 0xFFF1;  // every search slot is in use
inline constexpr WORD SDP_BAD_REQUEST = 0xFFF2;
// Some matching records were left out: the host's database could not have held them.
inline constexpr WORD SDP_SEARCH_PARTIAL = 0xFFF4;
inline constexpr WORD SDP_SEARCH_LINK_LOST = 0xFFF6;
inline constexpr WORD SDP_SEARCH_PAGE_FAILED = 0xFFF7;
inline constexpr WORD SDP_NOT_UP = 0xFFF8;  // the radio is not up
