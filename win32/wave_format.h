// The wave format record audio programs pass with a stream: PCM layout of a sound connection.
#pragma once

#include "win32/types.h"

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;       // 1: PCM
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;  // nSamplesPerSec * nBlockAlign
    WORD nBlockAlign;       // nChannels * wBitsPerSample / 8
    WORD wBitsPerSample;
    WORD cbSize;  // extra bytes after the record (0 for PCM)
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

inline constexpr WORD WAVE_FORMAT_PCM = 1;

// 16-bit PCM of `channels` channels at `rate`.
inline WAVEFORMATEX Pcm16Format(DWORD rate, WORD channels) {
    const WORD blockAlign = static_cast<WORD>(channels * 2);
    return {WAVE_FORMAT_PCM, channels, rate, rate * blockAlign, blockAlign, 16, 0};
}
