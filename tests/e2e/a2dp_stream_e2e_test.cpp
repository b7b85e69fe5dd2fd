// Stereo audio between two morvane processes on one zoriand, each host with a sound server of
// its own, driven through D-Bus: A's audio source connects B's audio sink; a 1 kHz stereo tone
// played on A's default output (its Bluetooth stereo device while the sink is connected) crosses
// the radio as SBC and comes out of B's speakers on both channels. A play/pause key pressed on
// B's side of the link (zorianctl acting for B's controller: a sink host has no remote-control
// client of its own) reaches A as a media key. A's disconnect closes B's speaker connection.
#include "e2e/com_terminal.h"
#include "e2e/morvane_host.h"
#include "support/private_pulse.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <fstream>
#include <numbers>
#include <set>
#include <sstream>
#include <thread>

namespace zorian::testing {
namespace {

using dbus::CallReply;
using testsupport::ChildProcess;
using testsupport::PrivatePulse;

constexpr uint32_t kRate = 44100;
constexpr int16_t kAudioSink = 0x110B;
// The class an audio source link is listed under among the active connections.
constexpr uint16_t kHeadsetClass = 0x1108;

// 16-bit stereo PCM of a sine of `hz`, both channels alike.
std::string StereoTone(double hz, double seconds) {
    std::string pcm;
    const auto frames = static_cast<size_t>(kRate * seconds);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(
            12000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
        for (int c = 0; c < 2; ++c) {
            pcm.push_back(static_cast<char>(v & 0xFF));
            pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
    }
    return pcm;
}

// The power of `hz` in one channel of 16-bit stereo PCM (Goertzel).
double PowerAt(const std::string& pcm, int channel, double hz) {
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
    double s1 = 0, s2 = 0;
    for (size_t at = 2u * static_cast<size_t>(channel); at + 1 < pcm.size(); at += 4) {
        const auto sample = static_cast<int16_t>(static_cast<uint8_t>(pcm[at]) |
                                                 (static_cast<uint8_t>(pcm[at + 1]) << 8));
        const double s0 = sample + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

std::string Pactl(const PrivatePulse& pulse, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"pactl", "-s", pulse.server()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    testsupport::RunProgram(argv, &out, std::chrono::seconds(10));
    return out;
}

class A2dpE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);  // a player that ended fails the test, not the runner
        pulseA = std::make_unique<PrivatePulse>();
        pulseB = std::make_unique<PrivatePulse>();
        if (!pulseA->ok() || !pulseB->ok())
            GTEST_SKIP() << "no sound server: " << pulseA->error() << pulseB->error();
        ASSERT_TRUE(bus.ok()) << bus.error();
        CreateHostsAB(daemon);
        b = std::make_unique<MorvaneHost>(
            daemon, bus, "av-b", kAddrB,
            [&](const std::string& home) { installerB.emplace(home); },
            std::vector<std::string>{"PULSE_SERVER=" + pulseB->server()});
        a = std::make_unique<MorvaneHost>(
            daemon, bus, "av-a", kAddrA,
            [&](const std::string& home) { installerA.emplace(home); },
            std::vector<std::string>{"PULSE_SERVER=" + pulseA->server()});
        ASSERT_TRUE(a->IsUp() && b->IsUp());
        ASSERT_TRUE(a->AwaitManager() && b->AwaitManager());
        hag = a->Make("BTHAGApi");
        gapA = a->Create("BTGAPApi");
    }
    void TearDown() override {
        stopPlaying = true;
        if (playing.joinable())
            playing.join();
        player.CloseStdin();
        player.Kill(SIGTERM);
        player.Wait(10s);
        a.reset();
        b.reset();
    }
    // The value and result of the next state change A's requester hears.
    std::optional<std::pair<int32_t, int32_t>> NextState() {
        auto s = a->Await("StateChange", 60s);
        if (!s || s->args.size() != 5)
            return std::nullopt;
        return std::pair{std::get<int32_t>(s->args[3]), std::get<int32_t>(s->args[4])};
    }
    // Plays a tone on A's default output for as long as the test runs.
    void PlayToneOnA() {
        ASSERT_TRUE(player.Start({"pacat", "-s", pulseA->server(), "--raw", "--format=s16le",
                                  "--rate=44100", "--channels=2"}));
        playing = std::thread([this] {
            const std::string tone = StereoTone(1000, 0.1);  // a whole number of periods
            while (!stopPlaying && player.Write(tone)) {
            }
        });
    }
    // What B's speakers play, for `seconds`.
    std::string RecordSpeakersOfB(double seconds) {
        ChildProcess recorder;
        EXPECT_TRUE(recorder.Start({"parec", "-s", pulseB->server(), "-d", "speakers.monitor",
                                    "--raw", "--format=s16le", "--rate=44100", "--channels=2"}));
        std::string pcm = recorder.ReadAll(std::chrono::milliseconds(
            static_cast<int>(seconds * 1000)));
        recorder.Kill(SIGTERM);
        recorder.Wait(5s);
        return pcm;
    }
    // The service classes of the connections A lists as active, each a link to B.
    std::multiset<uint16_t> ActiveClassesOfA() {
        CallReply r = a->client->Call(gapA, "IBTGAPApi", "GAPGetActiveConnections", {int32_t{8}});
        EXPECT_EQ(r.hr, S_OK) << r.error;
        std::multiset<uint16_t> classes;
        if (r.outs.size() != 2)
            return classes;
        const auto count = static_cast<size_t>(std::get<int32_t>(r.outs[0]));
        const auto& records = std::get<dbus::Bytes>(r.outs[1]);
        constexpr size_t kRecord = 377, kUuid = 101, kPeer = 117;
        for (size_t i = 0; i < count && (i + 1) * kRecord <= records.size(); ++i) {
            const uint8_t* rec = records.data() + i * kRecord;
            EXPECT_TRUE(std::equal(kB.begin(), kB.end(), rec + kPeer)) << "record " << i;
            classes.insert(static_cast<uint16_t>(rec[kUuid] | (rec[kUuid + 1] << 8)));
        }
        return classes;
    }
    bool SpeakerConnectionOpenOnB() {
        return Pactl(*pulseB, {"list", "short", "modules"}).find("module-loopback") !=
               std::string::npos;
    }
    std::string RecordedMediaKeysOfA() {
        // Where the media keys' recording stand-in writes, in A's instance folder.
        std::ifstream in(a->home.path() + "/media-keys.recorded");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<PrivatePulse> pulseA, pulseB;
    Daemon daemon{{"--acl-idle-ms", "600000"}};
    testsupport::PrivateBus bus;
    std::optional<Installer> installerA, installerB;
    std::unique_ptr<MorvaneHost> a, b;
    std::string hag, gapA;
    ChildProcess player;
    std::atomic<bool> stopPlaying{false};
    std::thread playing;
};

TEST_F(A2dpE2e, ToneCrossesToTheSinksSpeakersKeysComeBackAndTheEndClosesTheSpeakers) {
    // B's headset unit starts with its audio sink.
    CallReply sink = b->client->Call(b->Create("BTHSPApi"), "IBTHSPApi",
                                     "HSPCreateServerConnection", {});
    ASSERT_EQ(sink.hr, S_OK) << sink.error << sink.failureText;

    CallReply connect = a->client->Call(hag, "IBTHAGApi", "HAGConnectHeadsetUuid",
                                        {kB, std::string(""), kAudioSink});
    ASSERT_EQ(connect.hr, S_OK) << connect.error << connect.failureText;
    ASSERT_EQ(NextState(), (std::optional<std::pair<int32_t, int32_t>>{{kAudioSink, 0}}));

    // A lists the audio source link among its active connections, and beside it the link an
    // outside program reports to A's window (an L2CAP link of the serial port class to B).
    EXPECT_EQ(ActiveClassesOfA(), (std::multiset<uint16_t>{kHeadsetClass}));
    dbus::Bytes report(48, 0);
    const uint8_t tag[16] = {0x3e, 0x71, 0xa9, 0x4c, 0xd2, 0x05, 0x4f, 0x8b,
                             0x96, 0x1d, 0x7a, 0x20, 0xe4, 0x5b, 0xc3, 0x68};
    std::copy(std::begin(tag), std::end(tag), report.begin());
    const dbus::Bytes serial = ServiceGuid(0x1101);
    std::copy(serial.begin(), serial.end(), report.begin() + 16);
    report[32] = 1;                  // connected
    report[38] = 0x41;               // its two L2CAP channels
    report[40] = 0x42;
    std::copy(kB.begin(), kB.end(), report.begin() + 42);
    CallReply reported = a->client->Call("/com/kelvorn/Morvane/Window", "Window", "CopyData",
                                         {uint32_t{0}, report});
    ASSERT_EQ(reported.hr, S_OK) << reported.error;
    EXPECT_EQ(ActiveClassesOfA(), (std::multiset<uint16_t>{kHeadsetClass, 0x1101}));

    for (int i = 0; i < 100 && !SpeakerConnectionOpenOnB(); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(SpeakerConnectionOpenOnB()) << "B's speaker connection never opened";

    PlayToneOnA();
    std::this_thread::sleep_for(1500ms);  // the path fills
    const std::string heard = RecordSpeakersOfB(2.0);
    ASSERT_GT(heard.size(), kRate * 4u) << "B's speakers gave less than a second";
    for (int channel = 0; channel < 2; ++channel) {
        const double tone = PowerAt(heard, channel, 1000);
        std::printf("B's speakers, channel %d: 1 kHz power %.3g, 700 Hz %.3g, 1.5 kHz %.3g\n",
                    channel, tone, PowerAt(heard, channel, 700), PowerAt(heard, channel, 1500));
        EXPECT_GT(tone, 100 * PowerAt(heard, channel, 700)) << "channel " << channel;
        EXPECT_GT(tone, 100 * PowerAt(heard, channel, 1500)) << "channel " << channel;
    }

    // Play/pause pressed and released on the sink's side of the link.
    ASSERT_EQ(daemon.Ctl({"av-key", kAddrB, kAddrA, "44", "down"}), 0);
    ASSERT_EQ(daemon.Ctl({"av-key", kAddrB, kAddrA, "44", "up"}), 0);
    std::string keys;
    for (int i = 0; i < 100 && keys != "B3 down\nB3 up\n"; ++i) {
        std::this_thread::sleep_for(100ms);
        keys = RecordedMediaKeysOfA();
    }
    if (keys.empty() && ::access("/dev/uinput", W_OK) == 0) {
        std::printf("media keys: A sent them through uinput (not read back here)\n");
    } else {
        std::printf("media keys: A's recording stand-in (this machine has no uinput)\n");
        EXPECT_EQ(keys, "B3 down\nB3 up\n");
    }

    // A ends the link: B's speaker connection closes.
    CallReply end = a->client->Call(hag, "IBTHAGApi", "HAGDisconnectHeadset", {kB, int32_t{0}});
    ASSERT_EQ(end.hr, S_OK) << end.error;
    auto ended = NextState();
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->first, kAudioSink);
    EXPECT_NE(ended->second, 0);
    for (int i = 0; i < 100 && SpeakerConnectionOpenOnB(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(SpeakerConnectionOpenOnB()) << "B's speaker connection stayed open";
}

}  // namespace
}  // namespace zorian::testing
