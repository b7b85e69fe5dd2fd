#include "platform/trace.h"

#include "win32/registry.h"

#include "support/temp_home.h"
#include "support/trace_receiver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<BYTE>* const kNine[] = {&g_obexTraceLevel,    &g_goepTraceLevel,  &g_appTraceLevel,
                                    &g_syncAppTraceLevel, &g_gapTraceLevel,   &g_rfcommTraceLevel,
                                    &g_sdpTraceLevel,     &g_l2capTraceLevel, &g_spareTraceLevel};

// The trace pointed at a receiver of the test's own.
class Trace : public ::testing::Test {
  protected:
    void SetUp() override { BtTraceResetForTests(); }
    void TearDown() override { BtTraceResetForTests(); }
    static void SetLogIpAddr(DWORD address) { TraceReceiver::SetLogIpAddr(address); }
    void StartToLoopback() {
        TraceReceiver::SendToLoopback();
        BtTraceInit(nullptr, nullptr);
    }
    std::vector<BYTE> Receive() { return receiver_.Receive(); }
    bool NothingArrived() { return receiver_.NothingArrived(); }
    static WORD U16(const std::vector<BYTE>& d, size_t at) {
        return static_cast<WORD>(d[at] | d[at + 1] << 8);
    }

    TempHome home_;
    TraceReceiver receiver_;
};

TEST_F(Trace, TextLineBytes) {
    StartToLoopback();
    BtTrace(0x0102, "x=%d %s", 42, "ok");
    std::vector<BYTE> d = Receive();
    ASSERT_EQ(d.size(), 8u + 7u);
    const BYTE header[8] = {0x02, 0x01, 7, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(d.data(), header, 8), 0);
    EXPECT_EQ(std::string(d.begin() + 8, d.end()), "x=42 ok");  // no NUL on the wire

    BtTrace(0, "%s", "");
    d = Receive();
    ASSERT_EQ(d.size(), 8u);
    EXPECT_EQ(U16(d, 2), 0);
}

TEST_F(Trace, LongTextIsClampedTo991Bytes) {
    StartToLoopback();
    for (size_t len : {size_t{990}, size_t{991}, size_t{992}, size_t{5000}}) {
        std::string text(len, 'a');
        text.back() = 'z';
        BtTrace(0, "%s", text.c_str());
        std::vector<BYTE> d = Receive();
        size_t sent = len < 991 ? len : 991;
        ASSERT_EQ(d.size(), 8 + sent) << len;
        EXPECT_EQ(U16(d, 2), sent) << len;
        EXPECT_EQ(std::string(d.begin() + 8, d.end()), text.substr(0, sent)) << len;
    }
}

TEST_F(Trace, RecordIsSentUnderTheGivenTypeAndLeftUnchanged) {
    StartToLoopback();
    BYTE record[8 + 30];
    const BYTE header[8] = {0x05, 0x00, 10, 0, 20, 0, 0x34, 0x12};
    std::memcpy(record, header, 8);
    for (int i = 0; i < 30; ++i)
        record[8 + i] = static_cast<BYTE>(i);
    auto* r = reinterpret_cast<TraceRecordHeader*>(record);
    BtTraceSendRecord(0x0009, r, sizeof record);
    std::vector<BYTE> d = Receive();
    ASSERT_EQ(d.size(), 38u);
    EXPECT_EQ(U16(d, 0), 9);
    EXPECT_EQ(U16(d, 6), 0x1234);
    EXPECT_EQ(std::memcmp(d.data() + 2, record + 2, 36), 0);
    EXPECT_EQ(std::memcmp(record, header, 8), 0);

    // Lengths claiming more than the caller holds: nothing is sent.
    BtTraceSendRecord(9, r, sizeof record - 1);
    EXPECT_TRUE(NothingArrived());

    BtTraceFlagRecord(r, sizeof record, 1, 0x7F);
    d = Receive();
    ASSERT_EQ(d.size(), 38u);
    EXPECT_EQ(U16(d, 0), 13);
    EXPECT_EQ(U16(d, 6), 0x7F);
    BtTraceFlagRecord(r, sizeof record, 0, 1);
    EXPECT_EQ(U16(Receive(), 0), 14);
}

TEST_F(Trace, NoReceiverMeansNothingSentAndLevelsKept) {
    for (DWORD address : {DWORD{0}, DWORD{0xFFFFFFFF}}) {
        BtTraceResetForTests();
        RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Kelvorn");
        if (address != 0xFFFFFFFF)
            SetLogIpAddr(address);  // else: no value at all
        g_obexTraceLevel = 3;
        BtTraceInit(nullptr, nullptr);
        BtTrace(0, "dropped");
        EXPECT_TRUE(NothingArrived());
        EXPECT_EQ(g_obexTraceLevel, 3);
    }
    // The registry is read once: configuring the address later changes nothing in this process.
    SetLogIpAddr(0x7F000001);
    BtTraceInit(nullptr, nullptr);
    BtTrace(0, "still dropped");
    EXPECT_TRUE(NothingArrived());
}

TEST_F(Trace, InitSetsLevelsToZeroEachTime) {
    StartToLoopback();
    for (auto* b : kNine)
        EXPECT_EQ(*b, 0);
    SetTraceLevel(0, 0);
    for (auto* b : kNine)
        EXPECT_EQ(*b, 5);
    g_btmTraceLevel = 4;
    BtTraceInit(nullptr, nullptr);
    for (auto* b : kNine)
        EXPECT_EQ(*b, 0);
    EXPECT_EQ(g_btmTraceLevel, 4);
    BtTrace(0, "after");
    EXPECT_EQ(Receive().size(), 8u + 5u);  // the socket survives re-initialisation
}

TEST(TraceLevels, SelectorsSetTheirBytes) {
    struct Case {
        int32_t selector;
        std::atomic<BYTE>* changed;  // nullptr: no byte changes
    } cases[] = {{2, &g_spareTraceLevel},
                 {3, &g_l2capTraceLevel},
                 {4, &g_sdpTraceLevel},
                 {5, &g_rfcommTraceLevel},
                 {7, &g_gapTraceLevel},
                 {8, &g_obexTraceLevel},
                 {6, nullptr},
                 {9, nullptr},
                 {-1, nullptr}};
    for (const auto& c : cases) {
        SetTraceLevel(1, 0);
        SetTraceLevel(c.selector, 4);
        for (auto* b : kNine)
            EXPECT_EQ(*b, b == c.changed ? 4 : 0) << c.selector;
    }
    SetTraceLayerLevel(100, 0);
    SetTraceLayerLevel(101, 2);
    SetTraceLayerLevel(102, 3);
    SetTraceLayerLevel(29, 9);
    SetTraceLayerLevel(30, 9);
    EXPECT_EQ(g_traceLayerLevels[0], 0);
    EXPECT_EQ(g_traceLayerLevels[2], 2);
    EXPECT_EQ(g_traceLayerLevels[21], 2);
    EXPECT_EQ(g_traceLayerLevels[10], 0);
    EXPECT_EQ(g_traceLayerLevels[22], 3);
    EXPECT_EQ(g_traceLayerLevels[29], 9);
}

std::u16string Wide(size_t chars, char16_t c) {
    return std::u16string(chars, c);
}

TEST(WideToTraceString, RingPlacement) {
    // Start from a fresh ring on a thread of our own.
    std::thread([] {
        const char* a = WideToTraceString(Wide(299, u'a').c_str());
        const char* b = WideToTraceString(Wide(299, u'b').c_str());
        EXPECT_EQ(b, a + 300);  // back to back
        EXPECT_EQ(std::string(a), std::string(299, 'a'));
        const char* c = WideToTraceString(u"c");
        EXPECT_EQ(c, a);  // the ring was used up exactly: start again
        const char* d = WideToTraceString(Wide(598, u'd').c_str());
        EXPECT_EQ(d, a);  // longer than what is left: start again
        EXPECT_STREQ(WideToTraceString(u""), "");

        // Conversion to UTF-8, surrogate pairs included; an unpaired one is replaced.
        const char16_t text[] = {u'\u00e9', 0xD83D, 0xDE00, 0xD800, u'x', 0};
        EXPECT_STREQ(WideToTraceString(text), "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx");

        // Longer than the ring: cut at a character boundary, never overrun.
        std::string cut = WideToTraceString(Wide(400, u'\u00e9').c_str());
        EXPECT_EQ(cut.size(), 598u);
    }).join();
}

TEST(WideToTraceString, ThreadsNeverShareText) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            std::u16string mine(50, static_cast<char16_t>(u'a' + t));
            for (int i = 0; i < 2000; ++i) {
                const char* s = WideToTraceString(mine.c_str());
                if (std::string(s) != std::string(50, static_cast<char>('a' + t)))
                    ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
