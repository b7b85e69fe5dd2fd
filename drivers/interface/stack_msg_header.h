// The 8-byte header at the start of every stack message: the user area of each buffer posted
// to a task's mailbox, and each HCI command record sent through the driver's
// command-with-wait request. Little-endian like the host.
#pragma once

#include <cstdint>

struct StackMsgHeader {
    uint16_t event;   // 0: message class in the high byte, sub-code in the low byte
    uint16_t length;  // 2: payload bytes
    uint16_t offset;  // 4: offset of the payload from the end of this header
    uint16_t kind;    // 6: meaning fixed by the message class (HCI records: 2 command, 3 vendor)
};
static_assert(sizeof(StackMsgHeader) == 8);
