// The AT texts of the headset and hands-free profiles: line assembly across reads, the
// gateway's and headset's command searches, and the hands-free unit's result parsers against
// valid and hostile lines.
#include "profiles/audio/at_line_assembler.h"
#include "profiles/audio/headset_at.h"
#include "profiles/audio/hf_results.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(AtLineAssembler& a, std::initializer_list<std::string> chunks) {
    std::vector<std::string> out;
    for (const std::string& c : chunks)
        a.Feed(c, [&](std::string_view l) { out.emplace_back(l); });
    return out;
}

TEST(AtLineAssembler, JoinsSplitLinesAndSplitsMergedOnes) {
    struct Case {
        std::initializer_list<std::string> chunks;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"AT+CK", "PD=200\r"}, {"AT+CKPD=200"}},
        {{"AT+VGS=7\rAT+CKPD=200\r"}, {"AT+VGS=7", "AT+CKPD=200"}},
        {{"\r\n+CIND: 1,0,0\r\n\r\nOK\r\n"}, {"+CIND: 1,0,0", "OK"}},
        {{"\r\nO", "K\r", "\n"}, {"OK"}},
        {{"\r\n\r\n\r"}, {}},
        {{"no end yet"}, {}},
    };
    for (const Case& c : cases) {
        AtLineAssembler a;
        EXPECT_EQ(Lines(a, c.chunks), c.lines) << *c.chunks.begin();
    }
}

TEST(AtLineAssembler, DropsAnOverlongLineAndCarriesOn) {
    AtLineAssembler a;
    std::vector<std::string> out;
    const std::string junk(AtLineAssembler::kCapacity + 10, 'A');
    EXPECT_FALSE(a.Feed(junk, [&](std::string_view l) { out.emplace_back(l); }));
    // The tail of the oversized line is skipped up to its end; the next line gets through.
    a.Feed("tail\rAT+CKPD=200\r", [&](std::string_view l) { out.emplace_back(l); });
    EXPECT_EQ(out, std::vector<std::string>{"AT+CKPD=200"});
    EXPECT_FALSE(a.Holding());
}

TEST(HeadsetAt, CommandAndResultSearchOrder) {
    struct Command {
        const char* line;
        HeadsetCommand event;
        BYTE gain;
    };
    const Command commands[] = {
        {"AT+CKPD=200", HeadsetCommand::kButton, 0},
        {"AT+VGM=5;AT+CKPD=200", HeadsetCommand::kButton, 0},  // the button wins
        {"AT+VGM=12", HeadsetCommand::kMicGain, 12},
        {"AT+VGS=300", HeadsetCommand::kSpeakerGain, 44},  // kept in 8 bits
        {"AT+VGS=", HeadsetCommand::kSpeakerGain, 0},
        {"AT+CKPD=100", HeadsetCommand::kOther, 0},
        {"at+ckpd=200", HeadsetCommand::kOther, 0},  // the search has case
    };
    for (const Command& c : commands) {
        BYTE gain = 99;
        EXPECT_EQ(ParseHeadsetCommand(c.line, &gain), c.event) << c.line;
        EXPECT_EQ(gain, c.gain) << c.line;
    }
    struct Result {
        const char* line;
        GatewayResult event;
        BYTE gain;
    };
    const Result results[] = {
        {"RING", GatewayResult::kRing, 0},
        {"OK RING", GatewayResult::kRing, 0},
        {"OK", GatewayResult::kOk, 0},
        {"ERROR", GatewayResult::kError, 0},
        {"+VGS=7", GatewayResult::kSpeakerGain, 7},
        {"+VGM=3", GatewayResult::kMicGain, 3},
        {"+XYZ", GatewayResult::kOther, 0},
    };
    for (const Result& r : results) {
        BYTE gain = 99;
        EXPECT_EQ(ParseGatewayResult(r.line, &gain), r.event) << r.line;
        EXPECT_EQ(gain, r.gain) << r.line;
    }
}

TEST(HfResults, ResultCodesMatchAsPrefixesWithoutCase) {
    struct Case {
        const char* line;
        int event;  // -1: no code
    };
    const Case cases[] = {
        {"OK", kHfOk},           {"ok", kHfOk},           {"RING", kHfRing},
        {"+CIND: 1,0", kHfCind}, {"+BRSF: 871", kHfBrsf}, {"+CIEVX", kHfCiev},
        {"OKAY", kHfOk},         {"+COPS: 0", -1},        {"", -1},
    };
    for (const Case& c : cases) {
        const auto got = MatchHfResult(c.line);
        EXPECT_EQ(got ? static_cast<int>(*got) : -1, c.event) << c.line;
    }
}

TEST(HfResults, ValueGroupsExpand) {
    struct Case {
        const char* group;
        std::vector<int> values;
    };
    const Case cases[] = {
        {"0,1", {0, 1}},
        {"0-3", {0, 1, 2, 3}},
        {"0-2,5", {0, 1, 2, 5}},
        {"1x", {0x81}},
        {"250-255", {250, 251, 252, 253, 254, 255}},  // a range ending at 255 ends
        {"0-255", {}},                                // 32 values at most
    };
    for (const Case& c : cases) {
        HfValueList list;
        const BYTE n = ParseValueList(c.group, list);
        std::vector<int> got(list.values, list.values + n);
        if (std::string(c.group) == "0-255") {
            EXPECT_EQ(n, HfValueList::kMax);
            EXPECT_EQ(got.back(), 31);
        } else {
            EXPECT_EQ(got, c.values) << c.group;
        }
    }
    HfValueList list;
    ParseValueList("0,1", list);
    EXPECT_EQ(IndicatorValueOrNone(1, list), 1);
    EXPECT_EQ(IndicatorValueOrNone(2, list), kHfUnknown);
}

constexpr char kPhoneIndicators[] =
    "+CIND: (\"service\",(0,1)),(\"call\",(0,1)),(\"call_setup\",(0-3)),(\"signal\",(0-5))";

TEST(HfResults, IndicatorListThenValuesReportOnce) {
    HfIndicators ind;
    ASSERT_TRUE(ParseIndicatorList(kPhoneIndicators, ind));
    EXPECT_EQ(ind.servicePos, 0);
    EXPECT_EQ(ind.callPos, 1);
    EXPECT_EQ(ind.callSetupPos, 2);
    EXPECT_EQ(ind.callSetupValues.count, 4);
    ASSERT_TRUE(ParseIndicatorValues("+CIND: 1,0,0,4", ind));
    EXPECT_EQ(ind.service, 1);
    EXPECT_TRUE(ind.TakeChange());
    ASSERT_TRUE(ParseIndicatorValues("+CIND: 1,0,0,4", ind));
    EXPECT_FALSE(ind.TakeChange());
    // A value outside the allowed list is unknown.
    ASSERT_TRUE(ParseIndicatorValues("+CIND: 1,2,0", ind));
    EXPECT_EQ(ind.call, kHfUnknown);
}

TEST(HfResults, IndicatorListsThatNameOtherIndicators) {
    HfIndicators ind;
    // "callsetup" without the underscore is another indicator; roam is skipped whole.
    ASSERT_TRUE(
        ParseIndicatorList("+CIND: (\"roam\",(0,1)),(\"callsetup\",(0-3)),(\"call\",(0,1))", ind));
    EXPECT_EQ(ind.callPos, 2);
    EXPECT_EQ(ind.callSetupPos, kHfUnknown);
    ASSERT_TRUE(ParseIndicatorEvent("+CIEV: 2,1", ind));
    EXPECT_EQ(ind.callSetup, 0);
}

TEST(HfResults, HostileLinesChangeNothing) {
    HfIndicators ind;
    ASSERT_TRUE(ParseIndicatorList(kPhoneIndicators, ind));
    ASSERT_TRUE(ParseIndicatorValues("+CIND: 1,0,0", ind));
    const HfIndicators before = ind;
    const char* hostile[] = {
        "+CIND: 1, 1, 1",  // space after a comma
        "+CIND 1,1,1",     // no colon
        "+cind: 1,1,1",    // data codes compare with case
        "+CIND",           // too short
        "+CIND: 1;1",     "+CIEV: 2,1,x",
    };
    for (const char* line : hostile) {
        ParseIndicatorValues(line, ind);
        ParseIndicatorEvent(line, ind);
        EXPECT_EQ(ind.call, before.call) << line;
        EXPECT_EQ(ind.service, before.service) << line;
    }
    // An unclosed group, a group longer than kept, and a list of many groups end.
    HfIndicators other;
    EXPECT_TRUE(ParseIndicatorList("+CIND: (\"call\",(0,1", other));
    EXPECT_TRUE(ParseIndicatorList("+CIND: (\"call\",(" + std::string(400, '1') + "))", other));
    std::string many = "+CIND: ";
    for (int i = 0; i < 300; ++i)
        many += "(\"x\",(0,1)),";
    many += "(\"call\",(0,1))";
    EXPECT_TRUE(ParseIndicatorList(many, other));
    EXPECT_EQ(other.callPos, 300 & 0xFF);
}

TEST(HfResults, IndicatorEvents) {
    HfIndicators ind;
    ASSERT_TRUE(ParseIndicatorList(kPhoneIndicators, ind));
    ASSERT_TRUE(ParseIndicatorEvent("+CIEV: 2,1", ind));
    EXPECT_EQ(ind.call, 1);
    EXPECT_TRUE(ind.TakeChange());
    ASSERT_TRUE(ParseIndicatorEvent("+CIEV: 9,1", ind));
    EXPECT_FALSE(ind.TakeChange());
    // An event before any indicator list names nothing.
    HfIndicators fresh;
    ParseIndicatorEvent("+CIEV: 0,1", fresh);
    EXPECT_FALSE(fresh.TakeChange());
}

TEST(HfResults, CallerIdAndCallWaiting) {
    struct Case {
        const char* line;
        std::optional<std::string> text;
    };
    const Case clip[] = {
        {"+CLIP: \"5551234\",129", "5551234"},
        {"+CLIP: \"5551234\",129,,,\"Ada\"", "Ada"},
        {"+CLIP: \"5551234\",129,,,\"\"", "5551234"},
        {"+CLIP: \"\",128", " "},
        {"+CLIP: 5551234,129", std::nullopt},
        {"+CLIP: \"123456789012345678901234567890123456789\"", "12345678901234567890123456789012"},
        {"+CLIP: \"unterminated", "unterminated"},
    };
    for (const Case& c : clip)
        EXPECT_EQ(ParseCallerId(c.line), c.text) << c.line;
    const Case ccwa[] = {
        {"+CCWA: \"5550000\",129,1", "5550000"},
        {"+CCWA: 5550000", std::nullopt},
        {"+CCWA:", std::nullopt},
    };
    for (const Case& c : ccwa)
        EXPECT_EQ(ParseCallWaiting(c.line), c.text) << c.line;
}

TEST(HfResults, SpeakerGain) {
    EXPECT_EQ(ParseSpeakerGain("+VGS:9"), 9);
    EXPECT_EQ(ParseSpeakerGain("+VGS=12"), 12);
    EXPECT_EQ(ParseSpeakerGain("+VGS: 3"), 3);
    EXPECT_EQ(ParseSpeakerGain("+VGS:x"), std::nullopt);
    EXPECT_EQ(ParseSpeakerGain("+VGS"), std::nullopt);
}

}  // namespace
