// Media keys the remote-control target sends to the desktop: a virtual key pressed or released,
// through /dev/uinput where the machine has it, else a recording stand-in whose keys tests read
// (in this process, or from its file in the instance folder).
#pragma once

#include "win32/types.h"

#include <string>
#include <vector>

inline constexpr BYTE VK_HELP_KEY = 0x2F;
inline constexpr BYTE VK_VOLUME_MUTE_KEY = 0xAD;
inline constexpr BYTE VK_VOLUME_DOWN_KEY = 0xAE;
inline constexpr BYTE VK_VOLUME_UP_KEY = 0xAF;
inline constexpr BYTE VK_MEDIA_NEXT_TRACK_KEY = 0xB0;
inline constexpr BYTE VK_MEDIA_PREV_TRACK_KEY = 0xB1;
inline constexpr BYTE VK_MEDIA_STOP_KEY = 0xB2;
inline constexpr BYTE VK_MEDIA_PLAY_PAUSE_KEY = 0xB3;

// The virtual key of a remote-control pass-through operation; 0 when the operation is no key.
BYTE MediaKeyOfOperation(BYTE operation);

// Sends the key. False when it could not be sent.
bool SendMediaKey(BYTE virtualKey, bool down);

struct SentMediaKey {
    BYTE virtualKey;
    bool down;
};
// Where the recording stand-in writes each key it keeps, in the instance folder.
inline constexpr char kRecordedMediaKeysFile[] = "media-keys.recorded";

// Every key sent since the last clear, and which way they went: "uinput" or "recording".
std::vector<SentMediaKey> SentMediaKeys();
void ClearSentMediaKeys();
std::string MediaKeyOutput();
