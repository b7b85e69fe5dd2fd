// The radio's own codes beside the driver interface's request, event and status codes
// (drivers/interface/), which this header brings in for the radio's code.
#pragma once

#include "drivers/interface/btm_codes.h"
#include "drivers/interface/driver_codes.h"
#include "drivers/interface/sdp_codes.h"

#include <cstdint>

namespace zorian {

namespace req {
// The radio's own administration channel (zorianctl): the input is the command's words,
// each ended by a NUL; the output is text, whole lines. A listing longer than the output room
// comes in parts: the reply fails with ERROR_MORE_DATA and carries the lines that fit, and the
// client asks again with the word "from=N" (N: the lines it has) before the command.
inline constexpr uint32_t kAdminCommand = 0x5A0001;
}  // namespace req

// Outcomes of pairing and paging as the authentication-complete event reports them.
namespace hci {
inline constexpr uint8_t kSuccess = 0x00;
inline constexpr uint8_t kUnknownCommand = 0x01;
inline constexpr uint8_t kPageTimeout = 0x04;
inline constexpr uint8_t kAuthFailure = 0x05;       // PINs differ
inline constexpr uint8_t kPinMissing = 0x06;        // a side refused to give a PIN
inline constexpr uint8_t kTimeout = 0x08;           // a side did not answer in time
inline constexpr uint8_t kSecurityRejected = 0x0E;  // authorization refused
inline constexpr uint8_t kRemoteEnded = 0x13;
inline constexpr uint8_t kLocalEnded = 0x16;
inline constexpr uint8_t kPairingNotAllowed = 0x18;
}  // namespace hci

}  // namespace zorian
