// Voice on SCO links: the radio moves each side's sound to the other at the link's pace, from
// the moment the link is up until it ends, and on a sound server between the instances' Bluetooth
// audio devices.
#include "drivers/radio/host_sound_server.h"
#include "drivers/radio/sco_pulse_device.h"
#include "drivers/radio/sco_voice.h"
#include "radio_host.h"
#include "support/child_process.h"
#include "support/pcm_tone.h"
#include "support/private_pulse.h"
#include "win32/bt_audio_names.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace zorian::testing {
namespace {

using testsupport::Tone;
using testsupport::ToneStandsOut;

// A voice device in memory: plays `toPlay` as fast as the link takes it and keeps what it hears.
struct MemoryVoice {
    struct State {
        std::string toPlay;
        size_t played = 0;
        std::string heard;
        bool open = true;
    };
    class Device : public VoiceDevice {
      public:
        explicit Device(std::shared_ptr<State> s) : s_(std::move(s)) {}
        ~Device() override { s_->open = false; }
        size_t Played(std::span<uint8_t> out) override {
            const size_t n = std::min(out.size(), s_->toPlay.size() - s_->played);
            std::copy_n(s_->toPlay.begin() + static_cast<long>(s_->played), n, out.begin());
            s_->played += n;
            return n;
        }
        void Hear(std::span<const uint8_t> pcm) override {
            s_->heard.append(pcm.begin(), pcm.end());
        }

      private:
        std::shared_ptr<State> s_;
    };
};

struct ScoVoiceFixture : TwoHostFixture {
    ScoVoiceFixture() : TwoHostFixture("Host B", 0x200404) {}
    void Open(VoiceDeviceOpener opener) {
        radio.Locked([&](Radio& r) {
            r.scoVoice->openDevice = std::move(opener);
            return 0;
        });
    }
    // B accepts from anyone, A calls B: the link is up on both sides.
    void ScoUp() {
        BtmCreateScoRequest accept{};
        std::memset(accept.addr, 0xFF, 6);
        ASSERT_EQ(hostB.Status(IOCTL_BTM_CREATE_SCO, Rec(accept)), 0);
        BtmCreateScoRequest create{};
        b.addr.To(create.addr);
        create.originator = 1;
        ASSERT_EQ(hostA.Status(IOCTL_BTM_CREATE_SCO, Rec(create)), BTM_CMD_STARTED);
        radio.Advance(radio.Locked([](Radio& r) { return r.Options().scoSetupMs; }));
        ASSERT_TRUE(hostA.Await(BTM_EVT_SCO_UP) && hostB.Await(BTM_EVT_SCO_UP));
    }
    uint64_t Carried(Controller& from, Controller& to) {
        return radio.Locked([&](Radio& r) { return r.scoVoice->Carried(from, to); });
    }
};

TEST_F(ScoVoiceFixture, EachSidesSoundReachesTheOtherAtTheLinksPaceUntilTheLinkEnds) {
    struct Case {
        const char* what;
        std::function<void(ScoVoiceFixture&)> end;
    };
    const Case cases[] = {
        {"the creator removes the link",
         [](ScoVoiceFixture& f) {
             EXPECT_EQ(f.hostA.Status(IOCTL_BTM_REMOVE_SCO, Bytes{0, 0}), 0);
         }},
        {"the ACL link drops",
         [](ScoVoiceFixture& f) {
             f.radio.Locked([](Radio& r) { return r.admin(r, {"drop", "Host A", "Host B"}); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fromA = std::make_shared<MemoryVoice::State>();
        auto fromB = std::make_shared<MemoryVoice::State>();
        fromA->toPlay = Tone(1000, 1.0);
        fromB->toPlay = Tone(600, 0.5);
        Open([&](const Controller& x) -> std::unique_ptr<VoiceDevice> {
            return std::make_unique<MemoryVoice::Device>(&x == &a ? fromA : fromB);
        });
        ScoUp();
        // One second of link: 8000 samples each way, no more, whatever each side had to play.
        radio.Advance(1000);
        EXPECT_EQ(Carried(a, b), 16000u);
        EXPECT_EQ(Carried(b, a), 16000u);
        EXPECT_EQ(fromB->heard.size(), 16000u);
        EXPECT_EQ(fromA->heard.size(), 16000u);
        EXPECT_TRUE(ToneStandsOut(fromB->heard, 1000));
        // B played half a second of 600 Hz; the rest of A's second is silence.
        EXPECT_TRUE(ToneStandsOut(fromA->heard.substr(0, 8000), 600));
        EXPECT_EQ(fromA->heard.substr(8000), std::string(8000, '\0'));

        c.end(*this);
        ASSERT_TRUE(hostB.Await(BTM_EVT_SCO_DOWN));
        ASSERT_TRUE(hostA.Await(BTM_EVT_SCO_DOWN));
        EXPECT_FALSE(fromA->open);
        EXPECT_FALSE(fromB->open);
        radio.Advance(200);
        EXPECT_EQ(fromB->heard.size(), 16000u) << "sound after the link ended";
        EXPECT_EQ(Carried(a, b), 0u);
    }
}

TEST_F(ScoVoiceFixture, ASideWithoutAVoiceDeviceSendsSilence) {
    auto fromA = std::make_shared<MemoryVoice::State>();
    Open([&](const Controller& x) -> std::unique_ptr<VoiceDevice> {
        if (&x != &a)
            return nullptr;  // B is a device no host answers for
        return std::make_unique<MemoryVoice::Device>(fromA);
    });
    fromA->toPlay = Tone(1000, 0.2);
    ScoUp();
    radio.Advance(100);
    // 100 ms: 800 samples of silence from B; A's tone goes out all the same.
    EXPECT_EQ(fromA->heard, std::string(1600, '\0'));
    EXPECT_EQ(Carried(a, b), 1600u);
}

// The instance's Bluetooth voice device as the audio device library makes it.
void MakeVoiceDevice(const std::string& instance) {
    for (const std::string& sink :
         {win32::BtAudioToPeerSink(instance, 0), win32::BtAudioFromPeerSink(instance, 0)}) {
        std::string out;
        testsupport::RunProgram({"pactl", "load-module", "module-null-sink", "sink_name=" + sink,
                                 "rate=8000", "channels=1", "format=s16le"},
                                &out, std::chrono::seconds(10));
    }
}

TEST_F(ScoVoiceFixture, ToneCrossesBetweenTheInstancesSoundDevicesBothWays) {
    testsupport::PrivatePulse pulse;
    if (!pulse.ok())
        GTEST_SKIP() << "no sound server: " << pulse.error();
    std::printf("sound server: private pulseaudio at %s\n", pulse.server().c_str());
    MakeVoiceDevice("hosta");
    MakeVoiceDevice("hostb");
    const std::string server = pulse.server();
    Open([&](const Controller& x) {
        return OpenPulseVoiceDevice(server, &x == &a ? "hosta" : "hostb");
    });
    ScoUp();

    auto record = [](testsupport::ChildProcess& p, const std::string& instance) {
        return p.Start({"parec", "-d", win32::MonitorOf(win32::BtAudioFromPeerSink(instance, 0)),
                        "--raw", "--format=s16le", "--rate=8000", "--channels=1",
                        "--latency-msec=20"});
    };
    auto play = [](testsupport::ChildProcess& p, const std::string& instance) {
        return p.Start({"pacat", "-d", win32::BtAudioToPeerSink(instance, 0), "--raw",
                        "--format=s16le", "--rate=8000", "--channels=1"});
    };
    testsupport::ChildProcess heardOnB, heardOnA, playedOnA, playedOnB;
    ASSERT_TRUE(record(heardOnB, "hostb") && record(heardOnA, "hosta"));
    ASSERT_TRUE(play(playedOnA, "hosta") && play(playedOnB, "hostb"));
    playedOnA.Write(Tone(1000, 2.0));
    playedOnB.Write(Tone(600, 2.0));
    playedOnA.CloseStdin();
    playedOnB.CloseStdin();
    // The radio's clock follows real time while the sound servers play: until both players
    // have played their tone out (each ends once its stream drained), which on a loaded machine
    // takes longer than the tone itself, and half a second more for the last of it to cross.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(30);
    std::optional<std::chrono::steady_clock::time_point> playedOut;
    bool aDone = false, bDone = false;
    uint64_t moved = 0;
    auto now = start;
    while ((!playedOut || now - *playedOut < std::chrono::milliseconds(500)) && now < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = std::chrono::steady_clock::now();
        const auto elapsed = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
        radio.Advance(elapsed - moved);
        moved = elapsed;
        aDone = aDone || playedOnA.Wait(std::chrono::milliseconds(0));
        bDone = bDone || playedOnB.Wait(std::chrono::milliseconds(0));
        if (!playedOut && aDone && bDone)
            playedOut = now;
    }
    EXPECT_TRUE(playedOut) << "a player never finished";
    for (auto* p : {&heardOnA, &heardOnB})
        p->Kill(SIGTERM);
    const std::string onB = heardOnB.ReadAll(std::chrono::seconds(5));
    const std::string onA = heardOnA.ReadAll(std::chrono::seconds(5));
    ASSERT_GT(onB.size(), 8000u);
    ASSERT_GT(onA.size(), 8000u);
    std::printf(
        "B heard %zu bytes: 1000 Hz %.3g, 700 Hz %.3g; A heard %zu bytes: 600 Hz %.3g, "
        "900 Hz %.3g\n",
        onB.size(), testsupport::TonePower(onB, 1000), testsupport::TonePower(onB, 700), onA.size(),
        testsupport::TonePower(onA, 600), testsupport::TonePower(onA, 900));
    EXPECT_TRUE(ToneStandsOut(onB, 1000));
    EXPECT_TRUE(ToneStandsOut(onA, 600));
}

// Where the radio finds a host's sound server: only a local socket, and only a plain instance
// name to name the devices after.
TEST(HostSoundServer, OnlyALocalServerAndAPlainInstance) {
    struct Case {
        Environment env;
        std::optional<std::string> server;
        const char* instance;
    };
    const Case cases[] = {
        {{{"PULSE_SERVER", "unix:/run/a/native"}, {"MORVANE_INSTANCE", "host-a"}},
         "unix:/run/a/native", "host-a"},
        {{{"PULSE_SERVER", "/run/a/native"}}, "unix:/run/a/native", "morvane"},
        {{{"PULSE_SERVER", "tcp:sound.example:4713"}}, std::nullopt, ""},
        {{{"PULSE_SERVER", "sound.example"}}, std::nullopt, ""},
        {{{"PULSE_SERVER", "unix:/run/a/native"}, {"MORVANE_INSTANCE", "a sink_name=x"}},
         std::nullopt, ""},
        {{{"HOME", "/root"}}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto host = SoundServerOf(c.env);
        ASSERT_EQ(host.has_value(), c.server.has_value()) << c.env.begin()->second;
        if (host) {
            EXPECT_EQ(host->server, *c.server);
            EXPECT_EQ(host->instance, c.instance);
        }
    }
}

}  // namespace
}  // namespace zorian::testing
