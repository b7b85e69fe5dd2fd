// The driver's own profile links (HID host, A/V, personal area networking): the request records
// of their BTM requests and the values their BTM events carry (events 21, 22 and 23, whose records
// are in btm_records.h). The driver runs the profiles' channels itself; the host only asks for a
// link and hears how it went. Integers little-endian.
#pragma once

#include "drivers/interface/bt_types.h"
#include "drivers/interface/port_codes.h"
#include "drivers/interface/service_class.h"

#include <bit>
#include <cstddef>
#include <cstdio>

static_assert(std::endian::native == std::endian::little, "driver records are little-endian");

// The fixed PSMs of the channels the driver opens for its profiles.
inline constexpr WORD PSM_BNEP = 0x000F;
inline constexpr WORD PSM_HID_CONTROL = 0x0011;
inline constexpr WORD PSM_HID_INTERRUPT = 0x0013;
inline constexpr WORD PSM_AVCTP = 0x0017;
inline constexpr WORD PSM_AVDTP = 0x0019;

#pragma pack(push, 1)

// HID connect, disconnect and state requests: the device's address.
struct BtmHidRequest {
    BD_ADDR addr;  // 0
};
static_assert(sizeof(BtmHidRequest) == 6);

// A/V connect, disconnect and state requests.
struct BtmAvRequest {
    BD_ADDR addr;  // 0
    DWORD value;   // 6: connect: the peer's controller features x 65536 + its target features
};
static_assert(sizeof(BtmAvRequest) == 10);
static_assert(offsetof(BtmAvRequest, value) == 6);

#pragma pack(pop)

// ---- HID (event 21: address, first and second channel ids, status) ---------------------------

// State byte of the HID state request.
inline constexpr BYTE HID_STATE_IDLE = 0;
inline constexpr BYTE HID_STATE_CONNECTING = 1;
inline constexpr BYTE HID_STATE_CONNECTED = 4;

// Status byte of event 21. The channel ids are the host's ends of the control and interrupt
// channels (0 when a link never came up).
inline constexpr BYTE HID_STATUS_UP = 0;               // the host asked for the link
inline constexpr BYTE HID_STATUS_UP_BY_DEVICE = 0xFF;  // the device connected by itself
inline constexpr BYTE HID_STATUS_CLOSED = 1;           // either side ended the link
inline constexpr BYTE HID_STATUS_FAILED = 2;           // the link could not be made
inline constexpr BYTE HID_STATUS_LINK_LOST = 3;
inline constexpr BYTE HID_STATUS_UNPLUGGED = 4;  // the device removed itself (virtual cable)

constexpr bool HidLinkUp(BYTE status) {
    return status == HID_STATUS_UP || status == HID_STATUS_UP_BY_DEVICE;
}

// ---- A/V (event 22: address, first value, second value, event byte) ------------------------
// A host in the audio source role hears its links through the first value (its channel id; the
// second is 0), a host in the sink role through the second (the first is 0), so that each reaches
// the host's slot of its role.

// Event byte of a link that came up on the source side; on the sink side a link up carries the
// stream's format (AV_FORMAT_*) instead.
inline constexpr BYTE AV_EVENT_UP = 0;
// Formats a sink hears at link up: rate and channels.
inline constexpr BYTE AV_FORMAT_16K_STEREO = 0;
inline constexpr BYTE AV_FORMAT_32K_STEREO = 1;
inline constexpr BYTE AV_FORMAT_44K_STEREO = 2;
inline constexpr BYTE AV_FORMAT_48K_STEREO = 3;
inline constexpr BYTE AV_FORMAT_16K_MONO = 4;
inline constexpr BYTE AV_FORMAT_32K_MONO = 5;
inline constexpr BYTE AV_FORMAT_44K_MONO = 6;
inline constexpr BYTE AV_FORMAT_48K_MONO = 7;
inline constexpr BYTE AV_FORMAT_LAST = AV_FORMAT_48K_MONO;
// Event bytes of a link going down: the reason. All are 8 or more (below are the sink's formats)
// and outside the remote-control operations 0x36 to 0x4C (which the source reads as keys).
inline constexpr BYTE AV_DOWN_LINK_LOST = 0x08;
inline constexpr BYTE AV_DOWN_FAILED = 0x0E;  // the link could not be made
inline constexpr BYTE AV_DOWN_BY_PEER = 0x13;
inline constexpr BYTE AV_DOWN_BY_HOST = 0x16;
// The channel value of a link that failed before it had a channel: not 0, so that the event still
// reaches the slot of the side's role.
inline constexpr WORD AV_NO_CHANNEL = 0xFFFF;
// A remote-control pass-through from the sink to the source: the event byte is the operation id
// (0x36 to 0x4C) and the first value the key state, 0x8000 pressed and 0x8001 released (bit 15
// set so that the value is never 0, low bits 0 pressed).
inline constexpr WORD AV_KEY_PRESSED = 0x8000;
inline constexpr WORD AV_KEY_RELEASED = 0x8001;
inline constexpr BYTE AV_KEY_FIRST_OPERATION = 0x36;
inline constexpr BYTE AV_KEY_LAST_OPERATION = 0x4C;
// Reply byte of the A/V connect request and state byte of the A/V state request.
inline constexpr BYTE AV_CONNECT_ACCEPTED = 0;
inline constexpr BYTE AV_CONNECT_REFUSED = 1;
inline constexpr BYTE AV_STATE_IDLE = 0;
inline constexpr BYTE AV_STATE_CONNECTING = 1;
inline constexpr BYTE AV_STATE_CONNECTED = 2;

// ---- Personal area networking (event 23) ----------------------------------------------------
// The client's event: address, the destination service class, link handle, status, server flag
// 0. The server's: address, its own service class, link handle, status, and the client's
// service class in place of the server flag (never 0). The link handle is the side's BNEP channel
// id. Statuses are those of the RFCOMM port management codes.
inline constexpr DWORD PAN_STATUS_UP = PORT_MGMT_UP;
inline constexpr DWORD PAN_STATUS_FAILED = PORT_MGMT_START_FAILED;
inline constexpr DWORD PAN_STATUS_CLOSED = PORT_MGMT_CLOSED;
inline constexpr DWORD PAN_STATUS_LINK_LOST = PORT_MGMT_LINK_LOST;

#pragma pack(push, 1)
// A service class in a PAN connect request (BtmPanRequest's first and second arguments): a
// 2-, 4- or 16-byte UUID, the short forms in host order at the start, the long form big-endian.
struct BtmPanUuid {
    WORD length;     // 0: 2, 4 or 16
    BYTE value[16];  // 2
};
static_assert(sizeof(BtmPanUuid) == 18);
#pragma pack(pop)

// The 16-bit service class of a PAN connect argument, 0 when it names none (a 32-bit value above
// 0xFFFF, or a 128-bit UUID off the Bluetooth base UUID).
inline WORD PanServiceClass(const BtmPanUuid& uuid) {
    switch (uuid.length) {
        case 2:
            return static_cast<WORD>(uuid.value[0] | (uuid.value[1] << 8));
        case 4:
            return uuid.value[2] == 0 && uuid.value[3] == 0
                       ? static_cast<WORD>(uuid.value[0] | (uuid.value[1] << 8))
                       : 0;
        case 16:
            for (int i = 4; i < 16; ++i)
                if (uuid.value[i] != kBaseUuidBytes[i])
                    return 0;
            return uuid.value[0] == 0 && uuid.value[1] == 0
                       ? static_cast<WORD>((uuid.value[2] << 8) | uuid.value[3])
                       : 0;
        default:
            return 0;
    }
}

// The network adapter of a controller's PAN links (a TAP device the driver makes in the host's
// network namespace): "bt" and the controller's address in 12 lower-case hex digits, 14
// characters and a NUL. The host finds its adapter by the same name.
inline constexpr size_t PAN_ADAPTER_NAME_SIZE = 16;
inline void PanAdapterName(const BD_ADDR addr, char (&name)[PAN_ADAPTER_NAME_SIZE]) {
    std::snprintf(name, sizeof name, "bt%02x%02x%02x%02x%02x%02x", addr[0], addr[1], addr[2],
                  addr[3], addr[4], addr[5]);
}
