// The audio sink and the audio source with remote control on the in-process radio: host A's
// services against peer B. The sink plays at the format each link-up event announces (a change
// mid-link reopens the speaker connection; a format outside the table is never announced); the
// source connects a sink found by its record, and the sink's pass-through keys become media keys
// only while its link is tracked and up.
#include "drivers/interface/profile_link_records.h"
#include "drivers/radio/profile_links.h"
#include "profiles/av/av_sink.h"
#include "profiles/av/av_source.h"
#include "profiles/av/media_keys.h"
#include "common/service_class.h"
#include "support/service_harness.h"

#include "support/temp_folder.h"

#include <cstdio>
#include <fstream>
#include <mutex>

namespace {

using comif_test::kB;

struct AudioReport {
    DWORD value;
    DWORD result;
};
std::mutex g_lock;
std::vector<AudioReport> g_reports;

void OnAudio(void*, const BYTE*, const BYTE*, const char*, DWORD value, DWORD result) {
    std::lock_guard g(g_lock);
    g_reports.push_back({value, result});
}

std::vector<AudioReport> Reports() {
    std::lock_guard g(g_lock);
    return g_reports;
}

class AvTest : public comif_test::ComIfTest {
  protected:
    void SetUp() override {
        ComIfTest::SetUp();
        std::lock_guard g(g_lock);
        g_reports.clear();
        ClearSentMediaKeys();
    }
    template <typename F>
    auto Links(F&& f) {
        return radio.Locked([&](zorian::Radio& r) { return f(zorian::ProfileLinksOf(r)); });
    }
    // Runs the air until `done` (bounded).
    bool AirUntil(const std::function<bool()>& done) {
        for (int step = 0; step < 2000 && !done(); ++step) {
            radio.Advance(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    size_t ReportCount() { return Reports().size(); }
    CBtAvSnk* StartSink() {
        CBtComIfLock lock;
        BYTE uuid[16];
        SetShortServiceClass(uuid, UUID_AUDIO_SINK);
        g_btComIf.m_audioSink = std::make_unique<CBtAvSnk>(nullptr, &OnAudio, uuid);
        EXPECT_EQ(g_btComIf.m_audioSink->Start(), BT_SUCCESS);
        return g_btComIf.m_audioSink.get();
    }
    std::pair<DWORD, WORD> SinkFormat() {
        CBtComIfLock lock;
        CBtAvSnk* sink = g_btComIf.m_audioSink.get();
        return sink ? std::pair{sink->m_SampleRate, sink->m_Channels} : std::pair{DWORD{0}, WORD{0}};
    }
};

// The rate and channels of each speaker connection the audio library was asked to open, from
// the recording library's call log.
std::vector<std::string> SpeakerOpenings(const std::string& log) {
    std::vector<std::string> formats;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("OpenSpeakerConnection ", 0) == 0) {
            const size_t rate = line.find(' ', line.find(' ', 22) + 1);
            formats.push_back(rate == std::string::npos ? "" : line.substr(rate + 1));
        }
    return formats;
}

TEST_F(AvTest, SinkPlaysAtTheAnnouncedFormatAndFollowsAChangeMidLink) {
    TempFolder logs("av-calls");
    const std::string calls = logs.path() + "/calls.log";
    setenv("MORVANE_SUITE_CALL_LOG", calls.c_str(), 1);
    Up();
    StartSink();
    ASSERT_TRUE(Links([&](zorian::ProfileLinks& l) {
        return l.Start(zorian::ProfileKind::Av, {b, {}, UUID_AUDIO_SOURCE, false},
                       {a, {}, UUID_AUDIO_SINK, false}, AV_FORMAT_44K_STEREO);
    }));
    ASSERT_TRUE(AirUntil([&] { return ReportCount() == 1; }));
    EXPECT_EQ(Reports()[0].result, 0u);
    EXPECT_EQ(SinkFormat(), (std::pair<DWORD, WORD>{44100, 2}));

    struct Change {
        uint8_t format;
        bool announced;
        std::pair<DWORD, WORD> expected;
    };
    const Change changes[] = {
        {AV_FORMAT_48K_MONO, true, {48000, 1}},
        {AV_FORMAT_48K_MONO, true, {48000, 1}},  // the same again changes nothing
        {AV_FORMAT_LAST + 1, false, {48000, 1}},  // outside the table: refused
        {AV_FORMAT_16K_STEREO, true, {16000, 2}},
    };
    for (const Change& c : changes) {
        const size_t before = ReportCount();
        EXPECT_EQ(Links([&](zorian::ProfileLinks& l) {
                      return l.ChangeAvFormat(*b, a->addr, c.format);
                  }),
                  c.announced);
        if (c.announced) {
            ASSERT_TRUE(AirUntil([&] { return ReportCount() == before + 1; }));
        }
        EXPECT_EQ(SinkFormat(), c.expected) << int{c.format};
    }

    ASSERT_TRUE(Links([&](zorian::ProfileLinks& l) {
        return l.End(zorian::ProfileKind::Av, *b, a->addr);
    }));
    ASSERT_TRUE(AirUntil([&] { return Reports().back().value == 1; }));
    EXPECT_EQ(Reports().back().result, AV_DOWN_BY_PEER);
    EXPECT_EQ(SinkFormat(), (std::pair<DWORD, WORD>{0, 0}));
    unsetenv("MORVANE_SUITE_CALL_LOG");
    // Each opening carried the announced format to the audio library.
    if (SpeakerOpenings(calls).empty())
        std::printf("audio library on a sound server: speaker formats not logged\n");
    else
        EXPECT_EQ(SpeakerOpenings(calls),
                  (std::vector<std::string>{"44100 2", "48000 1", "16000 2"}));
}

TEST_F(AvTest, SourceConnectsASinkAndTakesItsKeysWhileTheLinkIsUp) {
    Up();
    RecordOnB(UUID_AUDIO_SINK, 1);
    radio.Locked([&](zorian::Radio&) {
        b->offeredProfiles.push_back(UUID_AUDIO_SINK);
        return 0;
    });
    ASSERT_EQ(g_btComIf.HAGConnectHeadset(nullptr, &OnAudio, kB, "", UUID_AUDIO_SINK), BT_SUCCESS);
    ASSERT_TRUE(AirUntil([&] { return ReportCount() == 1; }));
    EXPECT_EQ(Reports()[0].value, UUID_AUDIO_SINK);
    EXPECT_EQ(Reports()[0].result, 0u);
    EXPECT_EQ(CBtAvApp::GetConnectionState(kB), 2u);
    const BYTE any[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(CBtAvApp::GetConnectionState(any), 2u);
    // The active connections list the audio source link as a client link of the headset class.
    BtConnectionRecord records[4];
    DWORD count = 0;
    ASSERT_EQ(g_btComIf.GAPGetActiveConnections(&count, 4, records), BT_SUCCESS);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ShortServiceClass(records[0].uuid), UUID_HEADSET);
    EXPECT_EQ(0, std::memcmp(records[0].peerAddr, kB, 6));
    EXPECT_EQ(records[0].server, 0);

    std::printf("media keys: %s\n", MediaKeyOutput().c_str());
    auto press = [&](uint8_t operation, bool down) {
        return Links([&](zorian::ProfileLinks& l) {
            return l.PassThrough(*b, a->addr, operation, down);
        });
    };
    ASSERT_TRUE(press(0x44, true));
    ASSERT_TRUE(press(0x44, false));
    ASSERT_TRUE(AirUntil([] { return SentMediaKeys().size() == 2; }));
    const auto keys = SentMediaKeys();
    EXPECT_EQ(keys[0].virtualKey, VK_MEDIA_PLAY_PAUSE_KEY);
    EXPECT_TRUE(keys[0].down);
    EXPECT_FALSE(keys[1].down);

    // A key from a device with no tracked link reaches nothing.
    const BYTE stranger[6] = {0, 0, 0, 0x0c, 0x0c, 0x0c};
    CBtAvApp::AvMgmtCallback(stranger, 0, 0, 0x44);
    EXPECT_EQ(SentMediaKeys().size(), 2u);

    // Record (0x47) is no key: it ends the link with its byte as the result.
    ASSERT_TRUE(press(0x47, true));
    ASSERT_TRUE(AirUntil([&] { return ReportCount() == 2; }));
    EXPECT_EQ(Reports()[1].result, 0x47u);
    EXPECT_EQ(CBtAvApp::GetConnectionState(kB), 1u);
    EXPECT_EQ(SentMediaKeys().size(), 2u);
}

}  // namespace
