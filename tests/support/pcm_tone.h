// Test sound: a sine tone as 16-bit little-endian mono PCM, and the power of one frequency in
// such PCM (Goertzel), for tests that check a tone arrived by its frequency.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string Tone(double frequency, double seconds, int rate = 8000) {
    std::string pcm;
    const int n = static_cast<int>(rate * seconds);
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * frequency * i / rate));
        pcm.push_back(static_cast<char>(v & 0xFF));
        pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return pcm;
}

inline double TonePower(std::string_view pcm, double frequency, int rate = 8000) {
    const double coeff = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const int16_t x = static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) |
                                               (static_cast<uint8_t>(pcm[i + 1]) << 8));
        const double s = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// Whether `frequency` stands out of the PCM: over 100 times the power 300 Hz either side.
inline bool ToneStandsOut(std::string_view pcm, double frequency, int rate = 8000) {
    const double at = TonePower(pcm, frequency, rate);
    return at > 100 * TonePower(pcm, frequency - 300, rate) &&
           at > 100 * TonePower(pcm, frequency + 300, rate);
}

}  // namespace testsupport
