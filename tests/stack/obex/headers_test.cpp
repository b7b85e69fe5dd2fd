#include <gtest/gtest.h>

#include <functional>

#include "obex_builders.h"
#include "stack/obex/obex_errors.h"
#include "stack/obex/obex_headers.h"

using namespace obex_test;

using ObexNames = ObexTest;
using ObexHeaderChecks = ObexTest;
using ObexHeaderRecord = ObexTest;

TEST_F(ObexNames, IrregularTexts) {
    EXPECT_STREQ(obex_error_name(OBEX_ERR_ABORTED), "OBEX_ERR_ABORTED (0x0a)");
    EXPECT_STREQ(obex_error_name(0xFF), "OBEX ERR UNSET| (0xff)");
    EXPECT_STREQ(obex_error_name(0x42), "UNKNOWN OBEX ERROR! (0x42)");
    EXPECT_STREQ(obex_rsp_code_name(0x20), "RSP_OK (0x20)");
    EXPECT_STREQ(obex_rsp_code_name(0x4A), "RSP_GONE (0x4A)");
    EXPECT_STREQ(obex_rsp_code_name(0x00), "DEFAULT RESPONSE (0x00)");
    EXPECT_STREQ(obex_rsp_code_name(0x61), "RSP_DATABASE_LOCKED  (0x61)");
    EXPECT_STREQ(obex_rsp_code_name(0x27), "UNKNOWN OBEX RESPONSE! (0x27)");
    char text[13];
    const BYTE addr[6] = {0x00, 0x0a, 0x3b, 0xc4, 0xd5, 0xef};
    EXPECT_STREQ(obex_bd_addr_text(addr, text), "000A3BC4D5EF");
}

TEST_F(ObexNames, ResponseClasses) {
    for (DWORD code = 0; code < 0x80; ++code) {
        const bool error = (code >= 0x30 && code <= 0x35) || (code >= 0x40 && code <= 0x55) ||
                           code == 0x60 || code == 0x61;
        EXPECT_EQ(obex_rsp_is_error(code), error) << code;
        EXPECT_EQ(obex_rsp_is_known(code), error || code == 0x10 || (code >= 0x20 && code <= 0x26))
            << code;
    }
}

struct CheckCase {
    const char* what;
    std::function<void(Record&)> build;
    tOBEX_ERRORS user;  // obex_check_user_headers
    tOBEX_ERRORS send;  // obex_check_send_headers
};

TEST_F(ObexHeaderChecks, UserRecords) {
    const CheckCase cases[] = {
        {"complete record",
         [](Record& r) {
             r.name(u"a").type("x").body({1, 2}).length(2);
         },
         OBEX_SUCCESS, OBEX_SUCCESS},
        {"Connection ID bit", [](Record& r) { r->flags |= OBEX_HDR_CONN_ID; }, OBEX_ERR_HEADER,
         OBEX_SUCCESS},
        {"4-byte Time bit", [](Record& r) { r->flags |= OBEX_HDR_TIME4; }, OBEX_ERR_HEADER,
         OBEX_SUCCESS},
        {"bit above 17", [](Record& r) { r->flags |= 1u << 18; }, OBEX_ERR_HEADER, OBEX_SUCCESS},
        {"Body and End of Body",
         [](Record& r) {
             r.body({1});
             r->flags |= OBEX_HDR_END_BODY;
         },
         OBEX_ERR_HEADER, OBEX_SUCCESS},
        {"user id outside 0x30-0x3F",
         [](Record& r) {
             r->user[0] = {0xC5, 4, 1, nullptr};
             r->user_count = 1;
             r->flags |= OBEX_HDR_USER;
         },
         OBEX_ERR_HEADER, OBEX_SUCCESS},
        {"four Targets",
         [](Record& r) {
             r.target({1}).target({2}).target({3});
             r->target_count = 4;
         },
         OBEX_ERR_HEADER, OBEX_SUCCESS},
        {"Name length without buffer",
         [](Record& r) {
             r->name_len = 4;
             r->flags |= OBEX_HDR_NAME;
         },
         OBEX_ERR_HEADER, OBEX_SUCCESS},
        {"Body length without buffer",
         [](Record& r) {
             r->body_len = 4;
             r->flags |= OBEX_HDR_BODY;
         },
         OBEX_ERR_HEADER, OBEX_SUCCESS},
        {"Name without NUL unit",
         [](Record& r) {
             r.name(u"ab");
             r->name_len = 2;
         },
         OBEX_SUCCESS, OBEX_ERR_HEADER},
        {"Name of length 0", [](Record& r) { r->flags |= OBEX_HDR_NAME; }, OBEX_SUCCESS,
         OBEX_ERR_HEADER},
        {"Description of length 0", [](Record& r) { r->flags |= OBEX_HDR_DESCR; }, OBEX_SUCCESS,
         OBEX_ERR_HEADER},
        {"Description without NUL unit",
         [](Record& r) {
             r.descr(u"d");
             r->descr_len = 1;
         },
         OBEX_SUCCESS, OBEX_ERR_HEADER},
    };
    for (const CheckCase& c : cases) {
        Record r;
        c.build(r);
        EXPECT_EQ(obex_check_user_headers(r.r), c.user) << c.what;
        EXPECT_EQ(obex_check_send_headers(r.r), c.send) << c.what;
    }
}

TEST_F(ObexHeaderRecord, CompareType) {
    Record r;
    r.type("TEXT/X-VCARD");
    EXPECT_EQ(OBEX_CompareTypeHeader(r.r, "text/x-vcard"), 0);
    EXPECT_GT(OBEX_CompareTypeHeader(r.r, "text/x-vcardz"), 0);
    EXPECT_LT(OBEX_CompareTypeHeader(r.r, "text/x-vcal"), 0);
    Record bare;
    bare.type("x-obex/folder-listing", false);
    EXPECT_EQ(OBEX_CompareTypeHeader(bare.r, "X-OBEX/FOLDER-LISTING"), 0);
    Record none;
    EXPECT_EQ(OBEX_CompareTypeHeader(none.r, "text/x-vcard"), 1);
    EXPECT_EQ(OBEX_CompareTypeHeader(nullptr, "text/x-vcard"), 1);
    EXPECT_EQ(obex_stricmp("Abc", "aBC"), 0);
    EXPECT_EQ(obex_stricmp(nullptr, "x"), 0);
}

TEST_F(ObexHeaderRecord, HasName) {
    Record named, empty, nul_only, absent;
    named.name(u"n");
    empty->flags |= OBEX_HDR_NAME;
    nul_only.name(u"");
    EXPECT_TRUE(OBEX_HasNameHeader(named.r));
    EXPECT_FALSE(OBEX_HasNameHeader(empty.r));
    EXPECT_FALSE(OBEX_HasNameHeader(nul_only.r));
    EXPECT_FALSE(OBEX_HasNameHeader(absent.r));
    EXPECT_TRUE(OBEX_NoNameHeader(nullptr));
}

TEST_F(ObexHeaderRecord, FreeLeavesBuffersOfAbsentHeaders) {
    Record r;
    r.type("kept").name(u"freed");
    BYTE* type = r->type;
    r->flags &= ~OBEX_HDR_TYPE;
    OBEX_FreeHeaders(r.release());
    // Still ours: writing to it and freeing it must be sound.
    type[0] = 'K';
    OBEX_FreeBuf(type);
}

TEST_F(ObexHeaderRecord, RemoveTargetsFreesThemAndKeepsBits0And9) {
    Record r;
    r.target({1}).target({2, 2}).target({3, 3, 3}).name(u"n");
    r->flags |= OBEX_HDR_CONN_ID | OBEX_HDR_TIME4;
    r->conn_id = 9;
    OBEX_RemoveHeaders(r.r, OBEX_HDR_ALL & ~OBEX_HDR_NAME, TRUE);
    EXPECT_EQ(r->target_count, 0u);
    EXPECT_EQ(r->targets[0].data, nullptr);
    EXPECT_EQ(r->flags, OBEX_HDR_CONN_ID | OBEX_HDR_TIME4 | OBEX_HDR_NAME);
    EXPECT_EQ(r->conn_id, 9u);
}

TEST_F(ObexHeaderRecord, RemoveFreesEmptyHeaderBuffers) {
    Record r;
    r.type("x");
    r->type_len = 0;  // an empty header may still hold a buffer
    OBEX_RemoveHeaders(r.r, OBEX_HDR_TYPE, TRUE);
    EXPECT_EQ(r->type, nullptr);  // freed, not leaked: tear-down counts the pools
}

TEST_F(ObexHeaderRecord, CopyIsDeepAndLeavesConnectionIdOut) {
    Record r;
    r.name(u"file.txt").type("text/plain").body({1, 2, 3}, true).target({7, 7}).length(3);
    r->auth_chal[0] = {0, 2, buf_of({0xAA, 0xBB})};
    r->auth_chal_count = 1;
    r->user[0] = {0x71, 2, 0, buf_of({5, 6})};
    r->user[1] = {0xF1, 4, 0x01020304, nullptr};
    r->user_count = 2;
    r->flags |= OBEX_HDR_AUTH_CHAL | OBEX_HDR_USER | OBEX_HDR_CONN_ID;
    r->conn_id = 77;

    tOBEX_HEADERS* c = obex_copy_headers(r.r);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->flags, r->flags & ~OBEX_HDR_CONN_ID);
    EXPECT_EQ(c->conn_id, 0u);
    EXPECT_NE(c->name, r->name);
    EXPECT_EQ(text_of(c->name, c->name_len), u"file.txt");
    EXPECT_NE(c->body, r->body);
    EXPECT_EQ(Bytes(c->body, c->body + c->body_len), (Bytes{1, 2, 3}));
    EXPECT_EQ(Bytes(c->targets[0].data, c->targets[0].data + 2), (Bytes{7, 7}));
    EXPECT_EQ(c->auth_chal[0].data[1], 0xBB);
    EXPECT_NE(c->user[0].data, r->user[0].data);
    EXPECT_EQ(c->user[1].value, 0x01020304u);
    EXPECT_EQ(c->length, 3u);
    OBEX_FreeHeaders(c);
}
