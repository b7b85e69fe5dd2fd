#include <gtest/gtest.h>

#include <functional>

#include "obex_builders.h"

using namespace obex_test;

using ObexCodec = ObexTest;
using ObexEncoder = ObexTest;

namespace {

constexpr tOBEX_LINK kBigLink{0, 0, 0x4000, 0x4000};

Bytes with_prefix(BYTE code, const Bytes& headers) {
    const size_t len = 3 + headers.size();
    Bytes p{code, static_cast<BYTE>(len >> 8), static_cast<BYTE>(len)};
    p.insert(p.end(), headers.begin(), headers.end());
    return p;
}

// Encodes one final PUT packet of a record.
Bytes encode_put(tOBEX_HEADERS* record, const tOBEX_LINK& link = kBigLink) {
    tOBEX_PKT_CTX ctx{};
    ctx.opcode = OBEX_REQ_PUT;
    ctx.final = 1;
    ctx.headers = record;
    EXPECT_EQ(obex_encode_request(&ctx, link), OBEX_SUCCESS);
    Bytes out = ctx.packet ? packet_bytes(ctx) : Bytes{};
    obex_free_pkt_ctx(&ctx);
    return out;
}

Bytes utf16be(const std::u16string& s, bool nul = true) {
    Bytes b;
    for (char16_t c : s) {
        b.push_back(static_cast<BYTE>(c >> 8));
        b.push_back(static_cast<BYTE>(c));
    }
    if (nul) {
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

Bytes header(BYTE id, const Bytes& value) {
    Bytes h{id, static_cast<BYTE>((value.size() + 3) >> 8), static_cast<BYTE>(value.size() + 3)};
    h.insert(h.end(), value.begin(), value.end());
    return h;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

const Bytes kFolderBrowsing = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                               0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

void add_triplets(tOBEX_TRIPLET* list, DWORD& count,
                  std::initializer_list<std::pair<BYTE, Bytes>> entries) {
    for (const auto& [tag, value] : entries) {
        list[count++] = {tag, static_cast<BYTE>(value.size()),
                         value.empty() ? nullptr : buf_of(value)};
    }
}

struct KindCase {
    const char* kind;
    std::function<void(Record&)> build;
    Bytes wire;  // the header bytes behind the 3-byte PUT prefix
};

}  // namespace

// Every header kind: the record encodes to the wire bytes, and those bytes decode to a record
// that encodes to the same bytes again.
TEST_F(ObexCodec, EveryHeaderKindBothWays) {
    const Bytes nonce(16, 0x5A), digest(16, 0xD1);
    const KindCase cases[] = {
        {"Connection ID",
         [](Record& r) {
             r->flags |= OBEX_HDR_CONN_ID;
             r->conn_id = 0x12345678;
         },
         {0xCB, 0x12, 0x34, 0x56, 0x78}},
        {"Count", [](Record& r) { r.count(7); }, {0xC0, 0, 0, 0, 7}},
        {"Name", [](Record& r) { r.name(u"ab"); }, header(0x01, utf16be(u"ab"))},
        {"Type", [](Record& r) { r.type("text/x-vcard"); },
         header(0x42, cat({bytes_of("text/x-vcard"), {0}}))},
        {"Length", [](Record& r) { r.length(10000); }, {0xC3, 0, 0, 0x27, 0x10}},
        {"Object Class",
         [](Record& r) {
             r->obj_class = buf_of(bytes_of("cls"));
             r->obj_class_len = 3;
             r->flags |= OBEX_HDR_OBJ_CLASS;
         },
         header(0x4F, bytes_of("cls"))},
        {"Target", [&](Record& r) { r.target(kFolderBrowsing); }, header(0x46, kFolderBrowsing)},
        {"Who", [](Record& r) { r.who(bytes_of("w1")); }, header(0x4A, bytes_of("w1"))},
        {"Time text, UTC",
         [](Record& r) {
             r->time = 1107215999;
             r->time_kind = OBEX_TIME_UTC;
             r->flags |= OBEX_HDR_TIME;
         },
         header(0x44, bytes_of("20050131T235959Z"))},
        {"Description", [](Record& r) { r.descr(u"d"); }, header(0x05, utf16be(u"d"))},
        {"Authenticate Response",
         [&](Record& r) {
             add_triplets(r->auth_resp, r->auth_resp_count, {{0, digest}, {2, nonce}});
             r->flags |= OBEX_HDR_AUTH_RESP;
         },
         header(0x4E, cat({{0, 16}, digest, {2, 16}, nonce}))},
        {"Authenticate Challenge",
         [&](Record& r) {
             add_triplets(r->auth_chal, r->auth_chal_count, {{0, nonce}, {1, {0x01}}});
             r->flags |= OBEX_HDR_AUTH_CHAL;
         },
         header(0x4D, cat({{0, 16}, nonce, {1, 1, 0x01}}))},
        {"HTTP",
         [](Record& r) {
             r->http[0] = {1, buf_of({'h'})};
             r->http_count = 1;
             r->flags |= OBEX_HDR_HTTP;
         },
         header(0x47, {'h'})},
        {"Application Parameters",
         [](Record& r) {
             add_triplets(r->app_params, r->app_param_count,
                          {{1, {0xAB, 0xCD}}, {2, {0x11, 0x22, 0x33}}, {3, {}}});
             r->flags |= OBEX_HDR_APP_PARAMS;
         },
         header(0x4C, {1, 2, 0xAB, 0xCD, 2, 3, 0x11, 0x22, 0x33, 3, 0})},
        {"user-defined, all four classes",
         [](Record& r) {
             DWORD units;
             r->user[0] = {0x30, 2, 0, reinterpret_cast<BYTE*>(units_of(u"u", &units))};
             r->user[1] = {0x71, 2, 0, buf_of(bytes_of("xy"))};
             r->user[2] = {0xB2, 1, 0x5A, nullptr};
             r->user[3] = {0xF3, 4, 0xDEADBEEF, nullptr};
             r->user_count = 4;
             r->flags |= OBEX_HDR_USER;
         },
         cat({header(0x30, utf16be(u"u")),
              header(0x71, bytes_of("xy")),
              {0xB2, 0x5A},
              {0xF3, 0xDE, 0xAD, 0xBE, 0xEF}})},
        {"Body", [](Record& r) { r.body(bytes_of("hello")); }, header(0x48, bytes_of("hello"))},
        {"End of Body", [](Record& r) { r.body(bytes_of("bye"), true); },
         header(0x49, bytes_of("bye"))},
        {"empty End of Body", [](Record& r) { r.body({}, true); }, {0x49, 0x00, 0x03}},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.kind);
        Record r;
        c.build(r);
        const Bytes packet = encode_put(r.release());
        EXPECT_EQ(packet, with_prefix(0x82, c.wire));

        RxPacket rx(packet);
        WORD peer = 1;
        ASSERT_EQ(obex_decode_request(&rx.ctx, &peer), OBEX_SUCCESS);
        EXPECT_EQ(rx.ctx.opcode, OBEX_REQ_PUT);
        EXPECT_EQ(rx.ctx.final, 1);
        EXPECT_EQ(peer, 0);
        tOBEX_HEADERS* decoded = rx.ctx.headers;
        rx.ctx.headers = nullptr;
        EXPECT_EQ(encode_put(decoded), packet);
    }
}

TEST_F(ObexCodec, DecodedFieldsOfTextsAndValues) {
    const Bytes packet = with_prefix(0x82, cat({header(0x01, utf16be(u"abcdefghijklmnopqrst")),
                                                header(0x42, bytes_of("t/x")),
                                                {0xC4, 0x42, 0x00, 0x00, 0x01},
                                                header(0x05, utf16be(u"no nul", false))}));
    RxPacket rx(packet);
    WORD peer;
    ASSERT_EQ(obex_decode_request(&rx.ctx, &peer), OBEX_SUCCESS);
    tOBEX_HEADERS* h = rx.h();
    // A Name of 20 units plus NUL arrives as a header of length 45.
    EXPECT_EQ(packet[4] * 256 + packet[5], 45);
    EXPECT_EQ(h->name_len, 21u);
    EXPECT_EQ(h->name[20], 0);
    EXPECT_EQ(text_of(h->name, h->name_len), u"abcdefghijklmnopqrst");
    // A Type sent without NUL is followed by one in its buffer that the length does not count.
    EXPECT_EQ(h->type_len, 3u);
    EXPECT_EQ(h->type[3], 0);
    // The 4-byte Time sets both Time bits.
    EXPECT_EQ(h->flags & (OBEX_HDR_TIME | OBEX_HDR_TIME4), OBEX_HDR_TIME | OBEX_HDR_TIME4);
    EXPECT_EQ(h->time, 0x42000001u);
    EXPECT_EQ(h->time_kind, OBEX_TIME_LOCAL);
    // A text the peer sent without its NUL unit still ends in one, counted in the length.
    EXPECT_EQ(h->descr_len, 7u);
    EXPECT_EQ(h->descr[6], 0);
    EXPECT_EQ(text_of(h->descr, h->descr_len), u"no nul");
}

TEST_F(ObexCodec, RepeatedAndUnknownHeadersInOnePacket) {
    const Bytes packet = with_prefix(
        0x82, cat({header(0x01, utf16be(u"first")),
                   header(0x01, utf16be(u"second")),
                   header(0x46, {1}),
                   header(0x46, {2}),
                   header(0x46, {3}),
                   header(0x46, {4}),
                   header(0x10, {0, 1}),
                   {0x9F, 0x01},                               // unknown ids are skipped
                   header(0x44, bytes_of("2005XX31T000000")),  // a Time that does not parse
                   header(0x4C, {1, 1, 0xA, 2, 1, 0xB, 3, 1, 0xC, 4, 1, 0xD}),
                   header(0x48, bytes_of("abc")),
                   header(0x49, bytes_of("def"))}));
    RxPacket rx(packet);
    WORD peer;
    ASSERT_EQ(obex_decode_request(&rx.ctx, &peer), OBEX_SUCCESS);
    tOBEX_HEADERS* h = rx.h();
    EXPECT_EQ(text_of(h->name, h->name_len), u"first");
    ASSERT_EQ(h->target_count, 3u);
    EXPECT_EQ(h->targets[2].data[0], 3);
    EXPECT_EQ(h->flags & OBEX_HDR_TIME, 0u);
    EXPECT_EQ(h->app_param_count, 3u);
    EXPECT_EQ(h->app_params[2].data[0], 0xC);
    // A second Body continues the first; an End of Body among them ends the object.
    EXPECT_EQ(h->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY), OBEX_HDR_END_BODY);
    EXPECT_EQ(Bytes(h->body, h->body + h->body_len), bytes_of("abcdef"));
    EXPECT_EQ(h->body[h->body_len], 0);
}

TEST_F(ObexCodec, TripletRunningPastItsHeaderEndsSplitting) {
    Record r;
    ASSERT_EQ(
        obex_decode_header_bytes(
            Bytes{0x4D, 0x00, 0x0A, 0x00, 0x02, 0xAA, 0xBB, 0x01, 0x09, 0x01}.data(), 10, r.r),
        OBEX_SUCCESS);
    EXPECT_EQ(r->auth_chal_count, 1u);
    EXPECT_EQ(r->auth_chal[0].len, 2);
    EXPECT_TRUE(r->flags & OBEX_HDR_AUTH_CHAL);
}

struct Rejection {
    const char* what;
    Bytes packet;
    bool response;
    BOOLEAN connect_outstanding;
    tOBEX_ERRORS err;
};

TEST_F(ObexCodec, RejectsMalformedPackets) {
    const Rejection cases[] = {
        {"request shorter than 3", {0x82, 0x00}, false, 0, OBEX_ERROR},
        {"declared 10 in 12 bytes",
         {0x82, 0x00, 0x0A, 0xCB, 0, 0, 0, 1, 0xC0, 0, 0, 0},
         false,
         0,
         OBEX_ERROR},
        {"declared 12 in 10 bytes",
         {0x82, 0x00, 0x0C, 0xCB, 0, 0, 0, 1, 0xC0, 0},
         false,
         0,
         OBEX_ERROR},
        {"response declared 9 in 8 bytes",
         {0xA0, 0x00, 0x09, 0xCB, 0, 0, 0, 1},
         true,
         0,
         OBEX_ERROR},
        {"response shorter than 3", {0xA0}, true, 0, OBEX_ERROR},
        {"CONNECT request shorter than 7", {0x80, 0x00, 0x05, 0x10, 0x00}, false, 0, OBEX_ERROR},
        {"SETPATH request shorter than 5", {0x85, 0x00, 0x04, 0x02}, false, 0, OBEX_ERROR},
        {"unknown opcode", {0x84, 0x00, 0x03}, false, 0, OBEX_ERROR},
        {"CONNECT success without its fields", {0xA0, 0x00, 0x03}, true, 1, OBEX_ERROR},
        {"header length 0", {0x82, 0x00, 0x06, 0x42, 0x00, 0x00}, false, 0, OBEX_ERR_HEADER},
        {"header length 1", {0x82, 0x00, 0x06, 0x42, 0x00, 0x01}, false, 0, OBEX_ERR_HEADER},
        {"header length 2", {0x82, 0x00, 0x06, 0x48, 0x00, 0x02}, false, 0, OBEX_ERR_HEADER},
        {"header past the packet",
         {0x82, 0x00, 0x07, 0x48, 0x00, 0x05, 0x61},
         false,
         0,
         OBEX_ERR_HEADER},
        {"length field cut off", {0x82, 0x00, 0x05, 0x48, 0x00}, false, 0, OBEX_ERR_HEADER},
        {"1-byte header cut off", {0x82, 0x00, 0x04, 0xB0}, false, 0, OBEX_ERR_HEADER},
        {"4-byte header cut off", {0x82, 0x00, 0x07, 0xCB, 0, 0, 1}, false, 0, OBEX_ERR_HEADER},
        {"odd Name",
         {0x82, 0x00, 0x09, 0x01, 0x00, 0x06, 0x00, 0x61, 0x00},
         false,
         0,
         OBEX_ERR_HEADER},
        {"odd Description", {0xA0, 0x00, 0x07, 0x05, 0x00, 0x04, 0x00}, true, 0, OBEX_ERR_HEADER},
        {"odd user text", {0x82, 0x00, 0x07, 0x30, 0x00, 0x04, 0x61}, false, 0, OBEX_ERR_HEADER},
        {"bad header behind a good one",
         {0x82, 0x00, 0x0B, 0xC3, 0, 0, 0, 1, 0x49, 0x00, 0x09},
         false,
         0,
         OBEX_ERR_HEADER},
    };
    for (const Rejection& c : cases) {
        SCOPED_TRACE(c.what);
        RxPacket rx(c.packet);
        WORD peer = 0;
        BOOLEAN is_connect = 1;
        const tOBEX_ERRORS err =
            c.response ? obex_decode_response(&rx.ctx, &peer, c.connect_outstanding, &is_connect)
                       : obex_decode_request(&rx.ctx, &peer);
        EXPECT_EQ(err, c.err);
        // The headers alone, in a buffer of exactly their size, are never read past.
        if (c.err == OBEX_ERR_HEADER) {
            const size_t start = 3;
            Bytes tail(c.packet.begin() + start, c.packet.end());
            auto* exact = new BYTE[tail.size()];
            std::copy(tail.begin(), tail.end(), exact);
            Record r;
            EXPECT_EQ(obex_decode_header_bytes(exact, tail.size(), r.r), OBEX_ERR_HEADER);
            delete[] exact;
        }
    }
}

TEST_F(ObexCodec, ConnectResponseIsKnownByTheOutstandingRequest) {
    const Bytes connect_rsp = {0xA0, 0x00, 0x0C, 0x10, 0x00, 0x20, 0x00, 0xCB, 0, 0, 0, 5};
    {
        RxPacket rx(connect_rsp);
        WORD peer = 0;
        BOOLEAN is_connect = 0;
        ASSERT_EQ(obex_decode_response(&rx.ctx, &peer, 1, &is_connect), OBEX_SUCCESS);
        EXPECT_EQ(is_connect, 1);
        EXPECT_EQ(peer, 0x2000);
        EXPECT_EQ(rx.h()->conn_id, 5u);
    }
    // A PUT answer whose first header id looks like a version byte is still a PUT answer.
    const Bytes put_rsp = {0xA0, 0x00, 0x0B, 0x10, 0x00, 0x03, 0xC3, 0x00, 0x00, 0x00, 0x01};
    {
        RxPacket rx(put_rsp);
        WORD peer = 1;
        BOOLEAN is_connect = 1;
        ASSERT_EQ(obex_decode_response(&rx.ctx, &peer, 0, &is_connect), OBEX_SUCCESS);
        EXPECT_EQ(is_connect, 0);
        EXPECT_EQ(peer, 0);
        EXPECT_EQ(rx.ctx.rsp_code, RSP_OK);
    }
    // A refusal of a CONNECT may come without the CONNECT fields.
    {
        RxPacket rx({0xC3, 0x00, 0x03});
        WORD peer = 1;
        BOOLEAN is_connect = 1;
        ASSERT_EQ(obex_decode_response(&rx.ctx, &peer, 1, &is_connect), OBEX_SUCCESS);
        EXPECT_EQ(is_connect, 0);
        EXPECT_EQ(rx.ctx.rsp_code, RSP_FORBIDDEN);
        EXPECT_EQ(rx.ctx.error_rsp, 1);
    }
}

TEST_F(ObexCodec, PeerMaximumIsBetween255And0x4000) {
    const struct {
        WORD advertised;
        WORD taken;
    } cases[] = {{0xFFFF, 0x4000}, {0x4001, 0x4000}, {0x1000, 0x1000},
                 {255, 255},       {16, 255},        {0, 255}};
    for (const auto& c : cases) {
        RxPacket rx({0x80, 0x00, 0x07, 0x10, 0x00, static_cast<BYTE>(c.advertised >> 8),
                     static_cast<BYTE>(c.advertised)});
        WORD peer = 0;
        ASSERT_EQ(obex_decode_request(&rx.ctx, &peer), OBEX_SUCCESS);
        EXPECT_EQ(peer, c.taken) << c.advertised;
        EXPECT_EQ(obex_effective_mtu(c.advertised), c.taken);
    }
}

TEST_F(ObexCodec, SetpathFlagsBothWays) {
    for (BYTE flags = 0; flags < 4; ++flags) {
        tOBEX_PKT_CTX ctx{};
        ctx.opcode = OBEX_REQ_SETPATH;
        ctx.final = 1;
        ctx.backup = flags & 1;
        ctx.no_create = (flags >> 1) & 1;
        Record r;
        r.name(u"d");
        ctx.headers = r.release();
        ASSERT_EQ(obex_encode_request(&ctx, kBigLink), OBEX_SUCCESS);
        const Bytes packet = packet_bytes(ctx);
        obex_free_pkt_ctx(&ctx);
        EXPECT_EQ(packet, cat({{0x85, 0x00, 0x0C, flags, 0x00}, header(0x01, utf16be(u"d"))}));
        RxPacket rx(packet);
        WORD peer;
        ASSERT_EQ(obex_decode_request(&rx.ctx, &peer), OBEX_SUCCESS);
        EXPECT_EQ(rx.ctx.backup, flags & 1);
        EXPECT_EQ(rx.ctx.no_create, (flags >> 1) & 1);
    }
}

TEST_F(ObexEncoder, ConnectionIdGoesFirstExceptInConnect) {
    const tOBEX_LINK link{1, 0x0A0B0C0D, 0x4000, 0x1000};
    tOBEX_PKT_CTX ctx{};
    ctx.opcode = OBEX_REQ_GET;
    ctx.final = 1;
    ASSERT_EQ(obex_encode_request(&ctx, link), OBEX_SUCCESS);
    EXPECT_EQ(packet_bytes(ctx), (Bytes{0x83, 0x00, 0x08, 0xCB, 0x0A, 0x0B, 0x0C, 0x0D}));
    EXPECT_EQ(ctx.headers, nullptr);
    obex_free_pkt_ctx(&ctx);

    ctx.opcode = OBEX_REQ_CONNECT;
    ctx.final = 1;
    Record r;
    r.target(kFolderBrowsing);
    ctx.headers = r.release();
    ASSERT_EQ(obex_encode_request(&ctx, link), OBEX_SUCCESS);
    EXPECT_EQ(packet_bytes(ctx),
              cat({{0x80, 0x00, 0x1A, 0x10, 0x00, 0x10, 0x00}, header(0x46, kFolderBrowsing)}));
    obex_free_pkt_ctx(&ctx);
}

TEST_F(ObexEncoder, RefusesBadRecordsAndOpcodes) {
    tOBEX_PKT_CTX ctx{};
    ctx.opcode = 0x04;
    EXPECT_EQ(obex_encode_request(&ctx, kBigLink), OBEX_ERROR);
    EXPECT_EQ(ctx.packet, nullptr);

    Record bad_user;
    bad_user->user[0] = {0x25, 1, 1, nullptr};
    bad_user->user_count = 1;
    bad_user->flags |= OBEX_HDR_USER;
    ctx.opcode = OBEX_REQ_PUT;
    ctx.headers = bad_user.release();
    EXPECT_EQ(obex_encode_request(&ctx, kBigLink), OBEX_ERR_HEADER);
    EXPECT_EQ(ctx.packet, nullptr);
    obex_free_pkt_ctx(&ctx);

    Record no_buffer;
    no_buffer->who_len = 9;
    no_buffer->flags |= OBEX_HDR_WHO;
    ctx.opcode = OBEX_REQ_PUT;
    ctx.headers = no_buffer.release();
    EXPECT_EQ(obex_encode_request(&ctx, kBigLink), OBEX_ERR_HEADER);
    obex_free_pkt_ctx(&ctx);
}

// Headers that cannot go even into a packet of their own are refused instead of being left
// behind packet after packet.
TEST_F(ObexEncoder, HeaderLargerThanAnyPacketIsTooBig) {
    const std::function<void(Record&)> builders[] = {
        [](Record& r) { r.name(std::u16string(200, u'x')); },
        [](Record& r) { r.target(Bytes(300, 1)); },
        [](Record& r) {
            add_triplets(r->app_params, r->app_param_count,
                         {{1, Bytes(100, 1)}, {2, Bytes(100, 2)}, {3, Bytes(100, 3)}});
            r->flags |= OBEX_HDR_APP_PARAMS;
        },
    };
    for (const auto& build : builders) {
        Record r;
        build(r);
        tOBEX_PKT_CTX ctx{};
        ctx.opcode = OBEX_REQ_PUT;
        ctx.final = 1;
        ctx.headers = r.release();
        EXPECT_EQ(obex_encode_request(&ctx, tOBEX_LINK{1, 3, 255, 255}), OBEX_ERR_TOO_BIG);
        EXPECT_EQ(ctx.packet, nullptr);
        obex_free_pkt_ctx(&ctx);
    }
    // The same Name fits a peer that takes larger packets.
    Record r;
    r.name(std::u16string(200, u'x'));
    EXPECT_EQ(encode_put(r.release(), tOBEX_LINK{0, 0, 0x400, 0x400}).size(), 3u + 3u + 402u);
}

class ObexSplitting : public ObexTest, public ::testing::WithParamInterface<WORD> {};

// A PUT of Name, Type, Length and a large End of Body is cut into packets of exactly the
// peer's size; only the last is final and only the last carries End of Body.
TEST_P(ObexSplitting, PutBodyAcrossPackets) {
    const WORD tx_mtu = GetParam();
    const size_t mtu = obex_effective_mtu(tx_mtu);
    Bytes body(16440);  // about the most one pool buffer holds
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<BYTE>(i * 7 + (i >> 8));
    }
    Record r;
    r.name(u"big.bin").type("application/octet-stream").length(16440).body(body, true);
    tOBEX_PKT_CTX ctx{};
    ctx.opcode = OBEX_REQ_PUT;
    ctx.final = 1;
    ctx.headers = r.release();
    tOBEX_ERRORS err;
    const std::vector<Bytes> packets =
        encode_all_requests(ctx, tOBEX_LINK{1, 0x55, tx_mtu, 0x4000}, &err);
    obex_free_pkt_ctx(&ctx);
    ASSERT_EQ(err, OBEX_SUCCESS);
    ASSERT_GT(packets.size(), 1u);

    Bytes received;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& p = packets[i];
        const bool last = i + 1 == packets.size();
        EXPECT_EQ(p[0], last ? 0x82 : 0x02);
        EXPECT_LE(p.size(), mtu);
        if (!last) {
            EXPECT_EQ(p.size(), mtu);
        }
        RxPacket rx(p);
        WORD peer;
        ASSERT_EQ(obex_decode_request(&rx.ctx, &peer), OBEX_SUCCESS);
        const tOBEX_HEADERS* h = rx.h();
        EXPECT_EQ(h->conn_id, 0x55u);
        EXPECT_EQ((h->flags & OBEX_HDR_NAME) != 0, i == 0);
        EXPECT_EQ((h->flags & OBEX_HDR_LENGTH) != 0, i == 0);
        EXPECT_EQ(h->flags & (OBEX_HDR_BODY | OBEX_HDR_END_BODY),
                  last ? OBEX_HDR_END_BODY : OBEX_HDR_BODY);
        received.insert(received.end(), h->body, h->body + h->body_len);
    }
    EXPECT_EQ(received, body);
}

// A GET answer that does not fit goes out as Continue until the last part, which is OK.
TEST_P(ObexSplitting, GetResponseContinues) {
    const WORD tx_mtu = GetParam();
    Record r;
    r.body(Bytes(16440, 0x33), true).name(u"obj");
    tOBEX_PKT_CTX ctx{};
    ctx.rsp_code = RSP_OK;
    ctx.headers = r.release();
    std::vector<BYTE> codes;
    size_t total = 0;
    while (codes.size() < 1000) {
        ASSERT_EQ(obex_encode_response(&ctx, tOBEX_LINK{0, 0, tx_mtu, 0}, OBEX_REQ_GET),
                  OBEX_SUCCESS);
        const Bytes p = packet_bytes(ctx);
        EXPECT_LE(p.size(), obex_effective_mtu(tx_mtu));
        codes.push_back(p[0]);
        RxPacket rx(p);
        WORD peer;
        ASSERT_EQ(obex_decode_response(&rx.ctx, &peer, 0, nullptr), OBEX_SUCCESS);
        total += rx.h()->body_len;
        if (ctx.headers == nullptr) {
            break;
        }
    }
    obex_free_pkt_ctx(&ctx);
    EXPECT_EQ(total, 16440u);
    EXPECT_EQ(codes.back(), 0xA0);
    codes.pop_back();
    for (BYTE c : codes) {
        EXPECT_EQ(c, 0x90);
    }
}

INSTANTIATE_TEST_SUITE_P(PeerSizes, ObexSplitting, ::testing::Values(255, 0x400, 0x4000, 0xFFFF));

TEST_F(ObexEncoder, LeftoverTurnsOkIntoContinueOnlyForGet) {
    for (BYTE answered : {OBEX_REQ_GET, OBEX_REQ_PUT, OBEX_REQ_SETPATH}) {
        Record r;
        r.body(Bytes(1000, 1));
        tOBEX_PKT_CTX ctx{};
        ctx.rsp_code = RSP_OK;
        ctx.headers = r.release();
        ASSERT_EQ(obex_encode_response(&ctx, tOBEX_LINK{0, 0, 255, 0}, answered), OBEX_SUCCESS);
        EXPECT_NE(ctx.headers, nullptr);
        EXPECT_EQ(packet_bytes(ctx)[0], answered == OBEX_REQ_GET ? 0x90 : 0xA0) << int(answered);
        obex_free_pkt_ctx(&ctx);
    }
}

TEST_F(ObexEncoder, ConnectAndRefusalResponses) {
    // A CONNECT nobody takes: the 7-byte CONNECT form with maximum 0.
    tOBEX_PKT_CTX ctx{};
    ctx.rsp_code = RSP_SERVICE_UNAVAILABLE;
    ASSERT_EQ(obex_encode_response(&ctx, tOBEX_LINK{0, 0, 0x4000, 0}, OBEX_REQ_CONNECT),
              OBEX_SUCCESS);
    EXPECT_EQ(packet_bytes(ctx), (Bytes{0xD3, 0x00, 0x07, 0x10, 0x00, 0x00, 0x00}));
    obex_free_pkt_ctx(&ctx);
    // Any other answer of a Connection-ID session carries the ID.
    ctx.rsp_code = RSP_BAD_REQUEST;
    ASSERT_EQ(obex_encode_response(&ctx, tOBEX_LINK{1, 7, 0x4000, 0}, OBEX_REQ_PUT), OBEX_SUCCESS);
    EXPECT_EQ(packet_bytes(ctx), (Bytes{0xC0, 0x00, 0x08, 0xCB, 0, 0, 0, 7}));
    obex_free_pkt_ctx(&ctx);
}

TEST_F(ObexEncoder, ThreeTargetsGoAsThreeHeadersInOrder) {
    Record r;
    r.target({0xA}).target({0xB, 0xB}).target({0xC});
    EXPECT_EQ(encode_put(r.release()),
              with_prefix(
                  0x82, cat({header(0x46, {0xA}), header(0x46, {0xB, 0xB}), header(0x46, {0xC})})));
}
