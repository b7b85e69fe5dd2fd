// The fixed records that the connection manager fills and the automation methods hand to their
// clients unchanged as byte arrays. Client programs read these bytes, so every offset, width and
// byte order below is a wire format: integers little-endian, texts NUL-terminated 8-bit strings
// that never use the last byte of their field, device addresses most significant byte first,
// UUIDs 16 bytes in GUID layout. Every record is packed.
#pragma once

#include "drivers/interface/driver_records.h"
#include "win32/types.h"

#include <cstddef>
#include <cstdint>

inline constexpr size_t kServiceNameField = 101;
inline constexpr size_t kPeerNameField = 248;
inline constexpr size_t kPortTextField = 51;
inline constexpr size_t kAttrAreaSize = 2001;  // the u16 length and the bytes
inline constexpr size_t kAttrBytesMax = 1999;

#pragma pack(push, 1)

// One local or discovered service.
struct BtServiceRecord {
    uint32_t reserved;                    // 0: always 0
    char serviceName[kServiceNameField];  // 4
    BYTE uuid[16];                        // 105: GUID layout
    uint16_t attrLength;                  // 121: encoded attribute bytes that follow
    BYTE attrBytes[kAttrBytesMax];        // 123: zero beyond attrLength
    uint32_t state;                       // 2122
    uint32_t value;                       // 2126
    BYTE peerAddr[6];                     // 2130
    char peerName[kPeerNameField];        // 2136
    char portText[kPortTextField];        // 2384
};
static_assert(sizeof(BtServiceRecord) == 2435);
static_assert(offsetof(BtServiceRecord, attrLength) == 121);
static_assert(offsetof(BtServiceRecord, state) == 2122);
static_assert(offsetof(BtServiceRecord, peerName) == 2136);
static_assert(offsetof(BtServiceRecord, portText) == 2384);

// One active link.
struct BtConnectionRecord {
    char serviceName[kServiceNameField];  // 0
    BYTE uuid[16];                        // 101
    BYTE peerAddr[6];                     // 117
    BYTE peerClass[3];                    // 123
    char peerName[kPeerNameField];        // 126
    BYTE server;                          // 374: 1 accepted by a local service, 0 a client's
    uint16_t port;                        // 375: COM port, 128 + LAN access client slot, or 0
};
static_assert(sizeof(BtConnectionRecord) == 377);
static_assert(offsetof(BtConnectionRecord, server) == 374);

// One device known by inquiry or by a connection.
struct BtInquiredDeviceRecord {
    BYTE addr[6];               // 0
    char name[kPeerNameField];  // 6
    BYTE devClass[3];           // 254
};
static_assert(sizeof(BtInquiredDeviceRecord) == 257);

#pragma pack(pop)

// Clears what a fill sets: the reserved word, the service name, the UUID, the whole attribute
// area, the state and the port text. The value, the peer address and the peer name stay.
void InitServiceRecord(BtServiceRecord* record);

// Calls `element` on each of `count` elements of `size` bytes at `array`, in order.
void ConstructArray(void* array, size_t size, size_t count, void (*element)(void*));

// Copies `text` into a field of `size` bytes, cut to size - 1 characters and NUL-ended.
void CopyTextField(char* field, size_t size, const char* text);
