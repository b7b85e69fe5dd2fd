// The OBEX header dumps as a trace receiver sees them: one datagram a line, secrets and user
// data reduced to their tags and lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/trace.h"
#include "stack/obex/goep.h"
#include "stack/obex/obex_diag.h"
#include "stack/obex/obex_headers.h"
#include "stack/obex/obex_trace.h"
#include "stack/gki/gki.h"
#include "support/temp_home.h"
#include "support/trace_receiver.h"
#include "win32/registry.h"

namespace {

using Lines = std::vector<std::string>;

// A trace receiver on loopback with the trace pointed at it.
class ObexDiag : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_initialize();
        BtTraceResetForTests();
        TraceReceiver::SendToLoopback();
        BtTraceInit(nullptr, nullptr);
        saved_level_ = OBEX_GetTraceLevel();
        OBEX_SetTraceLevel(5);
    }
    void TearDown() override {
        OBEX_SetTraceLevel(saved_level_);
        BtTraceResetForTests();
    }

    // Every line sent so far; loopback delivery is done when sendto returns.
    Lines Take() {
        Lines out;
        for (std::vector<BYTE> d; (d = receiver_.Receive(0)).size() > 8;)
            out.emplace_back(d.begin() + 8, d.end());
        return out;
    }
    static bool AnyContains(const Lines& lines, const std::string& text) {
        for (const std::string& l : lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    TempHome home_;
    TraceReceiver receiver_;
    BYTE saved_level_ = 0;
};

BYTE* Buf(const std::vector<BYTE>& b) {
    BYTE* p = OBEX_GetBuf(static_cast<WORD>(b.size()));
    std::memcpy(p, b.data(), b.size());
    return p;
}

TEST_F(ObexDiag, ConnectionIdAloneIsTheHeadersLineAndOneMore) {
    tOBEX_HEADERS h{};
    h.flags = OBEX_HDR_CONN_ID;
    h.conn_id = 7;
    obex_dump_headers(&h);
    const Lines lines = Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              std::string(13, ' ') + "Headers : " + std::string(14, ' ') + "Flag : 0x00000001");
    EXPECT_EQ(lines[1], std::string(28, ' ') + "Connection ID : 00000007");
}

TEST_F(ObexDiag, TimeIsTheUsualTwentyFourCharacterFormWithItsDayPaddedByABlank) {
    tOBEX_HEADERS h{};
    h.flags = OBEX_HDR_TIME;
    h.time = 1294230896;  // 2011-01-05 12:34:56 UTC
    h.time_kind = OBEX_TIME_UTC;
    obex_dump_headers(&h);
    EXPECT_TRUE(AnyContains(Take(), "\"Wed Jan  5 12:34:56 2011\""));
}

TEST_F(ObexDiag, NameDumpsItsUnitsAsBytesWithAPrintableColumn) {
    WCHAR name[] = {u'a', u'b', 0};
    tOBEX_HEADERS h{};
    h.flags = OBEX_HDR_NAME;
    h.name = name;
    h.name_len = 3;
    obex_dump_headers(&h);
    const Lines lines = Take();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("Name : Len: 0003"), std::string::npos);
    EXPECT_NE(lines[2].find("00: 61 00 62 00 00 00 "), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].substr(lines[2].size() - 6), "a.b...");
}

TEST_F(ObexDiag, SecretsAndBodiesShowTagsAndLengthsOnly) {
    const std::vector<BYTE> nonce(16, 0xA5), user_id = {'s', 'e', 'c', 'r', 'e', 't'};
    const std::vector<BYTE> body(250, 0x5A);
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    ASSERT_NE(h, nullptr);
    h->flags = OBEX_HDR_AUTH_CHAL | OBEX_HDR_AUTH_RESP | OBEX_HDR_BODY;
    h->auth_chal_count = 1;
    h->auth_chal[0] = {0x00, 16, Buf(nonce)};
    h->auth_resp_count = 2;
    h->auth_resp[0] = {0x00, 16, Buf(nonce)};
    h->auth_resp[1] = {0x01, 6, Buf(user_id)};
    h->body = Buf(body);
    h->body_len = 250;
    obex_dump_headers(h);
    const Lines lines = Take();
    EXPECT_TRUE(AnyContains(lines, "Auth Challenge (1) : Tag: 0x00"));
    EXPECT_TRUE(AnyContains(lines, "(2) : Tag: 0x01"));
    EXPECT_TRUE(AnyContains(lines, "Len: 006"));
    EXPECT_TRUE(AnyContains(lines, "Body : Len: 0250"));
    for (const char* secret : {"A5 A5", "5A 5A", "secret", "73 65 63"}) {
        EXPECT_FALSE(AnyContains(lines, secret)) << secret;
    }
    OBEX_FreeHeaders(h);
}

TEST_F(ObexDiag, PlainBytesDumpAtMostAHundred) {
    std::vector<BYTE> type(250, 'x');
    obex_dump_bytes(type.data(), 250);
    const Lines lines = Take();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_NE(lines[9].find("90: 78 78"), std::string::npos) << lines[9];
}

TEST_F(ObexDiag, BelowLevelThreeOnlyErrorReturnsAreTraced) {
    OBEX_SetTraceLevel(2);
    tOBEX_HEADERS h{};
    h.flags = OBEX_HDR_CONN_ID;
    obex_dump_headers(&h);
    obex_error_trace("obex_capi", 10, OBEX_SUCCESS);
    EXPECT_TRUE(Take().empty());
    obex_error_trace("obex_capi", 12, OBEX_ERR_PARAM);
    const Lines lines = Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("OBEX: obex_capi: 12: Error code = OBEX_ERR_PARAM"), std::string::npos)
        << lines[0];
}

TEST_F(ObexDiag, GoepFormatListGoesFourNamesALine) {
    GOEP_SetTraceLevel(4);
    const BYTE formats[] = {0x01, 0x02, 0x03, 0x04, 0x07};
    GOEP_TraceSupportedFormats(5, formats);
    GOEP_SetTraceLevel(0);
    const Lines lines = Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "        Types:  vCard 2.1 (0x01), vCard 3.0 (0x02), vCal 2.1 (0x03), iCal 1.0 "
              "(0x04), ");
    EXPECT_EQ(lines[1], "                UNKNOWN! (0x7), ");
}

}  // namespace
