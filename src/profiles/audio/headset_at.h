// The headset profile's AT texts as both ends see them: what the gateway looks for in a
// headset's commands and what the headset looks for in a gateway's results. Both search the
// whole line, in a fixed order, so a line holding two texts counts as the first one found.
#pragma once

#include "win32/types.h"

#include <string_view>

// Events of the audio gateway's state machine that received text gives.
enum class HeadsetCommand : BYTE {
    kButton = 3,       // "AT+CKPD=200"
    kMicGain = 4,      // "AT+VGM=<n>"
    kSpeakerGain = 5,  // "AT+VGS=<n>"
    kOther = 6,
};

// Events of the headset unit's state machine that received text gives.
enum class GatewayResult : BYTE {
    kOther = 0,
    kRing = 3,
    kOk = 6,
    kError = 7,
    kMicGain = 10,      // "+VGM=<n>"
    kSpeakerGain = 11,  // "+VGS=<n>"
};

// `gain` gets the number after "=" (kept in 8 bits) for the two gain commands, else 0.
HeadsetCommand ParseHeadsetCommand(std::string_view line, BYTE* gain);
GatewayResult ParseGatewayResult(std::string_view line, BYTE* gain);
