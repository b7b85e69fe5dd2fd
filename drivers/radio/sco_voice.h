// Voice on SCO links: while a SCO link is up, the radio moves 8 kHz 16-bit mono PCM both ways
// between the two controllers' voice devices, one period every kScoPeriodMs on the radio's clock,
// so a link carries sound at its real pace (and a test's clock moves it by hand). A side whose
// host played nothing (or has no voice device) sends silence, as a SCO link never pauses.
#pragma once

#include "drivers/radio/radio.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace zorian {

inline constexpr uint64_t kScoPeriodMs = 20;
inline constexpr uint32_t kScoSampleRate = 8000;
// 16-bit mono samples of one period.
inline constexpr size_t kScoPeriodBytes = kScoSampleRate / 1000 * kScoPeriodMs * 2;

// A host's voice device, as one side of a SCO link sees it.
class VoiceDevice {
  public:
    virtual ~VoiceDevice() = default;
    // What the host played for the peer since the last call, at most out.size() bytes: fewer,
    // or none, when it played less.
    virtual size_t Played(std::span<uint8_t> out) = 0;
    // What the peer sent, for the host to hear.
    virtual void Hear(std::span<const uint8_t> pcm) = 0;
};

// The voice device of the host behind a controller; null when it has none (a scripted device).
using VoiceDeviceOpener = std::function<std::unique_ptr<VoiceDevice>(const Controller&)>;

class ScoVoice {
  public:
    explicit ScoVoice(Radio& radio) : radio_(radio) {}
    void Register();
    // Set by whoever runs the radio; without it every side sends silence and hears nothing.
    VoiceDeviceOpener openDevice;
    // Bytes the link between `from` and `to` carried from `from` to `to` (0 without such a link).
    uint64_t Carried(const Controller& from, const Controller& to) const;
    size_t LinksUp() const { return links_.size(); }

  private:
    struct Side {
        Controller* c = nullptr;
        uint16_t index = 0;
        std::unique_ptr<VoiceDevice> device;
        uint64_t sent = 0;  // bytes carried from this side to the other
    };
    struct Link {
        Side a, b;
    };
    void Follow(Controller& c, uint16_t index, bool up);
    void Tick();
    static void Move(Side& from, Side& to);

    Radio& radio_;
    std::vector<std::unique_ptr<Link>> links_;
    TimerId timer_ = 0;
};

}  // namespace zorian
