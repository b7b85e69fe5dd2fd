// The audio device library on a private sound server: the instance's Bluetooth audio devices
// made as sinks named after it, the preferred devices as the server's defaults, speaker and
// microphone connections as loopbacks that carry sound, the speaker volume, and the multimedia
// timer kept balanced. Skipped (and said) where no sound server can run.
#include "support/child_process.h"
#include "support/pcm_tone.h"
#include "support/private_pulse.h"
#include "win32/library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// The audio library's record, under its own name (a call through a looked-up pointer must have
// the type of the function it reaches).
struct PreferredWaveDevice {
    uint32_t flags;
    uint32_t index;
};

namespace {

using testsupport::PrivatePulse;
using testsupport::RunProgram;
using testsupport::Tone;
using testsupport::TonePower;

std::string Pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    RunProgram(argv, &out, std::chrono::seconds(10));
    return out;
}

class TollaverPulseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("MORVANE_INSTANCE", "hosta", 1);
        pulse = std::make_unique<PrivatePulse>();
        if (!pulse->ok())
            GTEST_SKIP() << "no sound server: " << pulse->error();
        library = LoadLibraryA("Tollaver.dll");
        ASSERT_NE(library, nullptr);
    }
    void TearDown() override {
        if (library)
            FreeLibrary(library);
        pulse.reset();
    }
    template <typename Fn>
    Fn Export(const char* name) {
        auto fn = reinterpret_cast<Fn>(GetProcAddress(library, name));
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }

    std::unique_ptr<PrivatePulse> pulse;
    HMODULE library = nullptr;
};

TEST_F(TollaverPulseTest, DevicesPreferredDevicesLoopbacksVolumeAndTimer) {
    auto find = Export<int (*)(uint32_t*, uint32_t*, int)>("FindBtAudioDevice");
    auto getOut = Export<int (*)(PreferredWaveDevice*)>("GetPreferredWaveOutDevice");
    auto setOut = Export<int (*)(uint32_t)>("SetPreferredWaveOutDevice");
    auto openSpeaker = Export<int (*)(uint32_t, uint32_t, const void*)>("OpenSpeakerConnection");
    auto closeSpeaker = Export<int (*)()>("CloseSpeakerConnection");
    auto getVolume = Export<int (*)(uint8_t*)>("GetSpeakerVolume");
    auto setVolume = Export<int (*)(uint8_t)>("SetSpeakerVolume");
    auto enableTimer = Export<int (*)()>("EnableMultimediaTimer");
    auto disableTimer = Export<int (*)()>("DisableMultimediaTimer");
    std::printf("sound server: private pulseaudio at %s\n", pulse->server().c_str());

    uint32_t in = 0, out = 0, stereoIn = 0, stereoOut = 0;
    ASSERT_TRUE(find(&in, &out, 0));
    ASSERT_TRUE(find(&stereoIn, &stereoOut, 1));
    EXPECT_NE(out, stereoOut);
    const std::string sinks = Pactl({"list", "short", "sinks"});
    for (const char* name : {"hosta_bt_voice_out", "hosta_bt_voice_in", "hosta_bt_stereo_out"})
        EXPECT_NE(sinks.find(name), std::string::npos) << name;
    // Found again, not made again.
    uint32_t again = 0, againOut = 0;
    ASSERT_TRUE(find(&again, &againOut, 0));
    EXPECT_EQ(againOut, out);

    // The preferred output is the server's default sink, and follows a change.
    PreferredWaveDevice speakers{};
    ASSERT_TRUE(getOut(&speakers));
    EXPECT_EQ(Pactl({"get-default-sink"}), "speakers\n");
    ASSERT_TRUE(setOut(out));
    EXPECT_EQ(Pactl({"get-default-sink"}), "hosta_bt_voice_out\n");
    ASSERT_TRUE(setOut(speakers.index));

    // The speaker connection carries sound: a 1 kHz tone played into the device's input side
    // comes out of the speakers.
    ASSERT_TRUE(openSpeaker(in, speakers.index, nullptr));
    EXPECT_NE(Pactl({"list", "short", "modules"}).find("module-loopback"), std::string::npos);
    testsupport::ChildProcess recorder;
    ASSERT_TRUE(recorder.Start({"parec", "-d", "speakers.monitor", "--raw", "--format=s16le",
                                "--rate=8000", "--channels=1"}));
    testsupport::ChildProcess player;
    ASSERT_TRUE(player.Start({"pacat", "-d", "hosta_bt_voice_in", "--raw", "--format=s16le",
                              "--rate=8000", "--channels=1"}));
    player.Write(Tone(1000, 2.0));
    player.CloseStdin();
    player.Wait(std::chrono::seconds(10));
    recorder.Kill(SIGTERM);
    const std::string heard = recorder.ReadAll(std::chrono::seconds(5));
    recorder.Wait(std::chrono::seconds(5));
    ASSERT_GT(heard.size(), 8000u) << "recorded " << heard.size() << " bytes";
    const double at1k = TonePower(heard, 1000), at700 = TonePower(heard, 700),
                 at1300 = TonePower(heard, 1300);
    std::printf("tone power: 1000 Hz %.3g, 700 Hz %.3g, 1300 Hz %.3g\n", at1k, at700, at1300);
    EXPECT_GT(at1k, 100 * at700);
    EXPECT_GT(at1k, 100 * at1300);
    ASSERT_TRUE(closeSpeaker());
    EXPECT_EQ(Pactl({"list", "short", "modules"}).find("module-loopback"), std::string::npos);

    // Volume 0..15 is the speaker side's sink volume.
    ASSERT_TRUE(setVolume(7));
    uint8_t volume = 0;
    ASSERT_TRUE(getVolume(&volume));
    EXPECT_EQ(volume, 7);
    EXPECT_NE(Pactl({"get-sink-volume", "hosta_bt_voice_in"}).find("47%"), std::string::npos);

    // A disable without an enable is refused: the timer never goes below its periods.
    EXPECT_TRUE(enableTimer());
    EXPECT_TRUE(disableTimer());
    EXPECT_FALSE(disableTimer());
}

}  // namespace
