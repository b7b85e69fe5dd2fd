// A/V media on the radio: a 1 kHz tone from the source's audio device crosses as SBC at the
// link's stream format and reaches the sink's device as a 1 kHz tone on every channel; a format
// change mid-link is carried, a format outside the table is refused, and nothing crosses once the
// link is gone.
#include "drivers/interface/profile_link_records.h"
#include "drivers/radio/avdtp_media.h"
#include "drivers/radio/profile_links.h"
#include "radio_host.h"

#include <cmath>
#include <numbers>

namespace zorian::testing {
namespace {

// 16-bit interleaved PCM of a sine of `hz` on every channel.
Bytes Tone(double hz, PcmFormat f, double seconds) {
    Bytes pcm;
    const size_t frames = static_cast<size_t>(f.rate * seconds);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(
            12000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / f.rate));
        for (int c = 0; c < f.channels; ++c) {
            pcm.push_back(static_cast<uint8_t>(v & 0xFF));
            pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
    }
    return pcm;
}

// The power of `hz` in one channel of the PCM (Goertzel).
double PowerAt(const Bytes& pcm, PcmFormat f, int channel, double hz) {
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / f.rate);
    double s1 = 0, s2 = 0;
    const size_t step = 2u * f.channels;
    for (size_t at = 2u * static_cast<size_t>(channel); at + 1 < pcm.size(); at += step) {
        const auto sample = static_cast<int16_t>(pcm[at] | (pcm[at + 1] << 8));
        const double s0 = sample + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

struct AvMediaFixture : ::testing::Test {
    TestRadio radio;
    Controller& a = radio.AddController("00:00:00:00:00:0a", "Host A", 0x000104);
    Controller& b = radio.AddController("00:00:00:00:00:0b", "Speakers", 0x240404);
    Host hostA{radio, a};

    void SetUp() override {
        hostA.Start();
        hostA.Register();
        radio.Locked([&](Radio&) {
            b.offeredProfiles.push_back(UUID_AUDIO_SINK);
            return 0;
        });
    }
    bool Send(const Bytes& pcm) {
        return radio.Locked([&](Radio& r) { return AvMediaOf(r).SendPcm(a, b.addr, pcm); });
    }
    // What B's device played so far, and at which format.
    std::pair<Bytes, PcmFormat> Played() {
        return radio.Locked([&](Radio& r) {
            const AvStream* s = AvMediaOf(r).StreamOf(a, b.addr);
            return s ? std::pair{s->played, s->playedFormat} : std::pair{Bytes{}, PcmFormat{}};
        });
    }
    void ExpectTone(double hz) {
        auto [pcm, f] = Played();
        ASSERT_FALSE(pcm.empty());
        for (int c = 0; c < f.channels; ++c) {
            const double at = PowerAt(pcm, f, c, hz);
            EXPECT_GT(at, 100 * PowerAt(pcm, f, c, hz / 2)) << "channel " << c;
            EXPECT_GT(at, 100 * PowerAt(pcm, f, c, hz * 2)) << "channel " << c;
        }
    }
};

TEST_F(AvMediaFixture, ToneCrossesAsSbcAtTheLinkFormatAndFollowsAChange) {
    BtmAvRequest request{};
    b.addr.To(request.addr);
    ASSERT_EQ(hostA.Call(IOCTL_BTM_AV_CONNECT, Rec(request), 1).out.at(0), AV_CONNECT_ACCEPTED);
    radio.Advance(10);
    ASSERT_TRUE(hostA.Await(BTM_EVT_AV).has_value());

    ASSERT_TRUE(Send(Tone(1000, {44100, 2}, 0.3)));
    EXPECT_EQ(Played().second, (PcmFormat{44100, 2}));
    ExpectTone(1000);
    const size_t carried = radio.Locked(
        [&](Radio& r) { return AvMediaOf(r).StreamOf(a, b.addr)->framesCarried; });
    EXPECT_GT(carried, 0u);
    EXPECT_LT(carried, Tone(1000, {44100, 2}, 0.3).size() / 4);  // compressed

    EXPECT_FALSE(radio.Locked([&](Radio& r) {
        return ProfileLinksOf(r).ChangeAvFormat(a, b.addr, AV_FORMAT_LAST + 1);
    }));
    ASSERT_TRUE(radio.Locked([&](Radio& r) {
        return ProfileLinksOf(r).ChangeAvFormat(a, b.addr, AV_FORMAT_48K_MONO);
    }));
    ASSERT_TRUE(Send(Tone(1000, {48000, 1}, 0.3)));
    EXPECT_EQ(Played().second, (PcmFormat{48000, 1}));
    ExpectTone(1000);

    ASSERT_TRUE(hostA.Call(IOCTL_BTM_AV_DISCONNECT, Rec(request), 0).ok);
    EXPECT_FALSE(Send(Tone(1000, {48000, 1}, 0.1)));
}

}  // namespace
}  // namespace zorian::testing
