// A voice call between two morvane hosts on one zoriand, each with its own sound server, driven
// through D-Bus only: A's audio gateway rings B's headset service, B's button answers, the SCO
// link comes up and the radio carries the sound both ways between the hosts' Bluetooth audio
// devices: a 1 kHz tone A's user plays comes out of B's speakers, and B's microphone reaches
// what A's user records. A's hang-up takes the call down and each host's audio back to where
// it was.
#include "e2e/com_terminal.h"
#include "e2e/morvane_host.h"
#include "support/child_process.h"
#include "support/pcm_tone.h"
#include "support/private_pulse.h"
#include "support/temp_home.h"
#include "win32/bt_audio_names.h"

#include <csignal>
#include <cstring>
#include <thread>

namespace zorian::testing {
namespace {

using dbus::CallReply;
using testsupport::ChildProcess;
using testsupport::PrivatePulse;
using namespace std::chrono_literals;

const dbus::Bytes kA = {0x00, 0x00, 0x00, 0x0a, 0x0a, 0x0a};

// The client record an outgoing audio link takes its settings from: no security asked.
void WriteAudioAppRecord(const std::string& home, DWORD uuid, const char* guid,
                         const std::string& name) {
    HomeInUse inUse(home);
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kelvorn\\BTConfig\\Applications\\0000",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              0);
    auto dword = [&](const char* name, DWORD value) {
        RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    };
    dword("UUID", uuid);
    RegSetValueExA(k, "GUID", 0, REG_SZ, reinterpret_cast<const BYTE*>(guid),
                   static_cast<DWORD>(std::strlen(guid) + 1));
    RegSetValueExA(k, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   static_cast<DWORD>(name.size() + 1));
    dword("SecurityId", 0);
    dword("Authentication", 0);
    dword("Encryption", 0);
    RegCloseKey(k);
}

// One host's sound server, spoken to with its own tools.
struct SoundServer {
    PrivatePulse pulse;
    std::string Pactl(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"pactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        testsupport::RunProgram(argv, &out, std::chrono::seconds(10),
                                {"PULSE_SERVER=" + pulse.server()});
        return out;
    }
    bool HasLoopback() {
        return Pactl({"list", "short", "modules"}).find("module-loopback") != std::string::npos;
    }
    std::string DefaultSink() { return Pactl({"get-default-sink"}); }
    // Records (the device's default source when `source` is empty) until stopped.
    bool Record(ChildProcess& p, const std::string& source) {
        std::vector<std::string> argv = {"parec",       "--raw",        "--format=s16le",
                                         "--rate=8000", "--channels=1", "--latency-msec=20"};
        if (!source.empty())
            argv.insert(argv.end(), {"-d", source});
        return p.Start(argv, {"PULSE_SERVER=" + pulse.server()});
    }
    // Plays two seconds of a tone (into the default sink when `sink` is empty).
    bool Play(ChildProcess& p, const std::string& sink, double frequency) {
        std::vector<std::string> argv = {"pacat", "--raw", "--format=s16le", "--rate=8000",
                                         "--channels=1"};
        if (!sink.empty())
            argv.insert(argv.end(), {"-d", sink});
        if (!p.Start(argv, {"PULSE_SERVER=" + pulse.server()}))
            return false;
        p.Write(testsupport::Tone(frequency, 2.0));
        p.CloseStdin();
        return true;
    }
};

// Polls `done` for up to 30 seconds.
bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 600; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

class AudioCallE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok()) << bus.error();
        // Each host inherits the sound server made just before it (PULSE_SERVER).
        soundA = std::make_unique<SoundServer>();
        if (!soundA->pulse.ok())
            GTEST_SKIP() << "no sound server: " << soundA->pulse.error();
        std::printf("sound servers: private pulseaudio per host\n");
        CreateHostsAB(daemon);
        a = std::make_unique<MorvaneHost>(
            daemon, bus, "audio-a", kAddrA,
            [&](const std::string& home) { installerA.emplace(home); });
        soundB = std::make_unique<SoundServer>();
        ASSERT_TRUE(soundB->pulse.ok()) << soundB->pulse.error();
        b = std::make_unique<MorvaneHost>(
            daemon, bus, "audio-b", kAddrB,
            [&](const std::string& home) { installerB.emplace(home); });
        ASSERT_TRUE(a->IsUp() && b->IsUp());
        WriteAudioAppRecord(a->home.path(), 0x1108, "{00001108-0000-1000-8000-00805F9B34FB}",
                            "Headset");
        WriteAudioAppRecord(b->home.path(), 0x1112, "{00001112-0000-1000-8000-00805F9B34FB}",
                            "Audio Gateway");
        // B's microphone is what plays in its "room".
        soundB->Pactl({"set-default-source", "room.monitor"});
    }
    // The result of the next state change a host's audio object reports.
    static std::optional<int32_t> NextResult(MorvaneHost& h) {
        auto s = h.Await("StateChange", 60s);
        if (!s || s->args.size() != 5)
            return std::nullopt;
        return std::get<int32_t>(s->args[4]);
    }
    std::optional<int32_t> NextResultOnA() { return NextResult(*a); }

    Daemon daemon{{"--acl-idle-ms", "600000"}};
    testsupport::PrivateBus bus;
    std::unique_ptr<SoundServer> soundA, soundB;
    std::optional<Installer> installerA, installerB;
    std::unique_ptr<MorvaneHost> a, b;
};

TEST_F(AudioCallE2e, GatewayRingsHeadsetAndVoiceCrossesBothWaysUntilHangUp) {
    const std::string hsp = b->Make("BTHSPApi");
    CallReply served = b->client->Call(hsp, "IBTHSPApi", "HSPCreateServerConnection", {});
    ASSERT_EQ(served.hr, S_OK) << served.error << served.failureText;

    const std::string hag = a->Make("BTHAGApi");
    // B offers stereo as well as the headset: the call asks for the headset by its class.
    CallReply rung = a->client->Call(hag, "IBTHAGApi", "HAGConnectHeadsetUuid",
                                     {kB, std::string("Headset"), int16_t{0x1108}});
    ASSERT_EQ(rung.hr, S_OK) << rung.error << rung.failureText;
    ASSERT_EQ(NextResultOnA(), std::optional<int32_t>(0)) << "A's link to B's headset";

    // B answers the ring with its button; A opens SCO and makes its Bluetooth device the
    // preferred one; B opens its speaker and microphone onto its own.
    const std::string btSinkA = win32::BtAudioToPeerSink("audio-a", 0) + "\n";
    ASSERT_TRUE(Eventually([&] { return soundA->DefaultSink() == btSinkA; }))
        << "A's default sink: " << soundA->DefaultSink();
    ASSERT_TRUE(Eventually([&] { return soundB->HasLoopback(); })) << "B's audio never opened";

    // A's user plays and records on A's default devices; B's speakers and room stand for its
    // loudspeaker and microphone.
    ChildProcess heardOnB, heardOnA, playedOnA, playedOnB;
    ASSERT_TRUE(soundB->Record(heardOnB, "speakers.monitor"));
    ASSERT_TRUE(soundA->Record(heardOnA, ""));
    ASSERT_TRUE(soundA->Play(playedOnA, "", 1000));
    ASSERT_TRUE(soundB->Play(playedOnB, "room", 600));
    playedOnA.Wait(10s);
    playedOnB.Wait(10s);
    std::this_thread::sleep_for(300ms);
    heardOnA.Kill(SIGTERM);
    heardOnB.Kill(SIGTERM);
    const std::string onB = heardOnB.ReadAll(5s), onA = heardOnA.ReadAll(5s);
    std::printf(
        "B's speakers: %zu bytes, 1000 Hz %.3g, 700 Hz %.3g; A's recording: %zu bytes, "
        "600 Hz %.3g, 900 Hz %.3g\n",
        onB.size(), testsupport::TonePower(onB, 1000), testsupport::TonePower(onB, 700), onA.size(),
        testsupport::TonePower(onA, 600), testsupport::TonePower(onA, 900));
    EXPECT_TRUE(testsupport::ToneStandsOut(onB, 1000)) << "A's tone on B's speakers";
    EXPECT_TRUE(testsupport::ToneStandsOut(onA, 600)) << "B's microphone on A";

    // A hangs up: SCO goes, then the link; each host's audio is as it was before the call.
    CallReply hung = a->client->Call(hag, "IBTHAGApi", "HAGDisconnectHeadset", {kB, int32_t{0}});
    EXPECT_EQ(hung.hr, S_OK) << hung.error << hung.failureText;
    const auto ended = NextResultOnA();
    ASSERT_TRUE(ended);
    EXPECT_NE(*ended, 0);
    EXPECT_TRUE(Eventually([&] { return !soundB->HasLoopback(); })) << "B's audio stayed open";
    EXPECT_TRUE(Eventually([&] { return soundA->DefaultSink() == "speakers\n"; }))
        << "A's default sink: " << soundA->DefaultSink();
}

TEST_F(AudioCallE2e, HeadsetCallsTheGatewayWhoseAnswerOpensAudioOnBoth) {
    const std::string hag = a->Make("BTHAGApi");
    CallReply served = a->client->Call(hag, "IBTHAGApi", "HAGCreateServerConnection", {});
    ASSERT_EQ(served.hr, S_OK) << served.error << served.failureText;

    // B's headset finds A's gateway record, connects and presses its button as soon as the link
    // is up; A answers with SCO.
    const std::string hsp = b->Make("BTHSPApi");
    CallReply called =
        b->client->Call(hsp, "IBTHSPApi", "HSPConnectGateway", {kA, std::string("Audio Gateway")});
    ASSERT_EQ(called.hr, S_OK) << called.error << called.failureText;
    ASSERT_EQ(NextResult(*b), std::optional<int32_t>(0)) << "B's link to A's gateway";
    const std::string btSinkA = win32::BtAudioToPeerSink("audio-a", 0) + "\n";
    EXPECT_TRUE(Eventually([&] { return soundA->DefaultSink() == btSinkA; }))
        << "A's default sink: " << soundA->DefaultSink();
    EXPECT_TRUE(Eventually([&] { return soundB->HasLoopback(); })) << "B's audio never opened";

    // B ends the link: both hosts' audio closes.
    CallReply ended = b->client->Call(hsp, "IBTHSPApi", "HSPDisconnectGateway", {kA, int32_t{0}});
    EXPECT_EQ(ended.hr, S_OK) << ended.error << ended.failureText;
    const auto result = NextResult(*b);
    ASSERT_TRUE(result);
    EXPECT_NE(*result, 0);
    EXPECT_TRUE(Eventually([&] { return !soundB->HasLoopback(); })) << "B's audio stayed open";
    EXPECT_TRUE(Eventually([&] { return soundA->DefaultSink() == "speakers\n"; }))
        << "A's default sink: " << soundA->DefaultSink();
}

}  // namespace
}  // namespace zorian::testing
