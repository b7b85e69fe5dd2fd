// The codec against OBEX exchanges captured from outside peers.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "captured_exchanges.h"
#include "obex_builders.h"

using namespace obex_test;

namespace {

using ObexCaptured = ObexTest;

const Bytes kFolderBrowsing = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                               0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

Bytes up_bin() {
    Bytes b(1500);
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<BYTE>((i * 37 + 11) % 256);
    }
    return b;
}

Bytes listing() {
    std::string s;
    char line[32];
    for (int i = 0; i < 48; ++i) {
        std::snprintf(line, sizeof(line), "line %04d of the listing\n", i);
        s += line;
    }
    return bytes_of(s);
}

Bytes card_vcf() {
    std::string s = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Tester;Otto\r\n";
    char line[32];
    for (int i = 0; i < 60; ++i) {
        std::snprintf(line, sizeof(line), "NOTE:note line %03d\r\n", i);
        s += line;
    }
    return bytes_of(s + "END:VCARD\r\n");
}

struct SessionCase {
    const char* name;
    const std::vector<CapturedPacket>* packets;
    std::vector<DWORD> rsp_codes;
    std::u16string put_name;
    Bytes put_body;
    Bytes get_body;
    bool folder_browsing;
};

}  // namespace

// Each packet decodes the way the ports see it: requests on the server side, responses on the
// client side with the decoder told when a CONNECT is outstanding.
TEST_F(ObexCaptured, DecoderReadsEveryPacket) {
    const SessionCase sessions[] = {
        {"folder browsing",
         &kFtpSession,
         {RSP_OK, RSP_CONTINUE, RSP_CONTINUE, RSP_OK, RSP_CONTINUE, RSP_OK, RSP_NOT_IMPLEMENTED,
          RSP_OK},
         u"up.bin",
         up_bin(),
         listing(),
         true},
        {"object push",
         &kPushSession,
         {RSP_OK, RSP_CONTINUE, RSP_OK, RSP_OK},
         u"card.vcf",
         card_vcf(),
         {},
         false},
    };
    for (const SessionCase& s : sessions) {
        SCOPED_TRACE(s.name);
        bool connect_outstanding = false;
        BYTE last_opcode = 0xFF;
        std::vector<DWORD> codes;
        Bytes put_body, get_body;
        for (size_t i = 0; i < s.packets->size(); ++i) {
            SCOPED_TRACE(i);
            const CapturedPacket& cap = (*s.packets)[i];
            RxPacket rx(cap.bytes);
            WORD peer = 0;
            if (cap.to_server) {
                ASSERT_EQ(obex_decode_request(&rx.ctx, &peer), OBEX_SUCCESS);
                last_opcode = rx.ctx.opcode;
                connect_outstanding = last_opcode == OBEX_REQ_CONNECT;
                const tOBEX_HEADERS* h = rx.h();
                if (last_opcode == OBEX_REQ_CONNECT) {
                    EXPECT_EQ(peer, 0x400);
                    EXPECT_EQ(h->target_count, s.folder_browsing ? 1u : 0u);
                    if (s.folder_browsing) {
                        EXPECT_EQ(Bytes(h->targets[0].data, h->targets[0].data + 16),
                                  kFolderBrowsing);
                    }
                }
                if (last_opcode == OBEX_REQ_PUT) {
                    if (h->flags & OBEX_HDR_NAME) {
                        EXPECT_EQ(text_of(h->name, h->name_len), s.put_name);
                        EXPECT_EQ(h->length, s.put_body.size());
                    }
                    put_body.insert(put_body.end(), h->body, h->body + h->body_len);
                }
            } else {
                BOOLEAN is_connect = 0;
                ASSERT_EQ(obex_decode_response(&rx.ctx, &peer, connect_outstanding, &is_connect),
                          OBEX_SUCCESS);
                EXPECT_EQ(is_connect, connect_outstanding ? 1 : 0);
                connect_outstanding = false;
                codes.push_back(rx.ctx.rsp_code);
                const tOBEX_HEADERS* h = rx.h();
                if (is_connect) {
                    EXPECT_EQ(peer, 0x400);
                    if (s.folder_browsing) {
                        EXPECT_TRUE(h->flags & OBEX_HDR_CONN_ID);
                        EXPECT_EQ(Bytes(h->who, h->who + h->who_len), kFolderBrowsing);
                    }
                }
                if (last_opcode == OBEX_REQ_GET) {
                    get_body.insert(get_body.end(), h->body, h->body + h->body_len);
                }
            }
        }
        EXPECT_EQ(codes, s.rsp_codes);
        EXPECT_EQ(put_body, s.put_body);
        EXPECT_EQ(get_body, s.get_body);
    }
}

namespace {

// How this side would build one of the captured packets.
struct EncodeCase {
    const char* what;
    const std::vector<CapturedPacket>* session;
    size_t index;
    std::function<tOBEX_ERRORS(tOBEX_PKT_CTX&)> encode;
};

tOBEX_HEADERS* with_conn_id(Record&& r, DWORD id) {
    r->flags |= OBEX_HDR_CONN_ID;
    r->conn_id = id;
    return r.release();
}

tOBEX_ERRORS request(tOBEX_PKT_CTX& ctx, BYTE opcode, tOBEX_HEADERS* h, const tOBEX_LINK& link) {
    ctx.opcode = opcode;
    ctx.final = 1;
    ctx.headers = h;
    return obex_encode_request(&ctx, link);
}

tOBEX_ERRORS response(tOBEX_PKT_CTX& ctx, BYTE code, BYTE answered, tOBEX_HEADERS* h,
                      const tOBEX_LINK& link) {
    ctx.rsp_code = code;
    ctx.headers = h;
    return obex_encode_response(&ctx, link, answered);
}

constexpr tOBEX_LINK kPlain{0, 0, 0x400, 0x400};
constexpr tOBEX_LINK kConnId0{1, 0, 0x400, 0x400};

}  // namespace

// Where the protocol leaves no choice, this side sends the same bytes as the outside peers.
TEST_F(ObexCaptured, EncoderProducesTheSameBytes) {
    const EncodeCase cases[] = {
        {"CONNECT with Target", &kFtpSession, 0,
         [](tOBEX_PKT_CTX& c) {
             return request(c, OBEX_REQ_CONNECT, Record().target(kFolderBrowsing).release(),
                            kPlain);
         }},
        {"CONNECT answer with Connection ID and Who", &kFtpSession, 1,
         [](tOBEX_PKT_CTX& c) {
             return response(c, RSP_OK, OBEX_REQ_CONNECT,
                             with_conn_id(std::move(Record().who(kFolderBrowsing)), 0), kPlain);
         }},
        {"first PUT packet, cut at the peer's size", &kFtpSession, 2,
         [](tOBEX_PKT_CTX& c) {
             return request(c, OBEX_REQ_PUT,
                            Record().name(u"up.bin").length(1500).body(up_bin()).release(),
                            kConnId0);
         }},
        {"Continue", &kFtpSession, 3,
         [](tOBEX_PKT_CTX& c) { return response(c, RSP_CONTINUE, OBEX_REQ_PUT, nullptr, kPlain); }},
        {"final PUT with empty End of Body", &kFtpSession, 6,
         [](tOBEX_PKT_CTX& c) {
             return request(c, OBEX_REQ_PUT, Record().body({}, true).release(), kPlain);
         }},
        {"PUT done", &kFtpSession, 7,
         [](tOBEX_PKT_CTX& c) { return response(c, RSP_OK, OBEX_REQ_PUT, nullptr, kPlain); }},
        {"GET by Name", &kFtpSession, 8,
         [](tOBEX_PKT_CTX& c) {
             return request(c, OBEX_REQ_GET, Record().name(u"down.txt").release(), kConnId0);
         }},
        {"GET continuation", &kFtpSession, 10,
         [](tOBEX_PKT_CTX& c) { return request(c, OBEX_REQ_GET, nullptr, kPlain); }},
        {"SETPATH without creating", &kFtpSession, 12,
         [](tOBEX_PKT_CTX& c) {
             c.no_create = 1;
             return request(c, OBEX_REQ_SETPATH, Record().name(u"docs").release(), kConnId0);
         }},
        {"SETPATH refused", &kFtpSession, 13,
         [](tOBEX_PKT_CTX& c) {
             return response(c, RSP_NOT_IMPLEMENTED, OBEX_REQ_SETPATH, nullptr, kPlain);
         }},
        {"DISCONNECT with Connection ID", &kFtpSession, 14,
         [](tOBEX_PKT_CTX& c) { return request(c, OBEX_REQ_DISCONNECT, nullptr, kConnId0); }},
        {"CONNECT without Target", &kPushSession, 0,
         [](tOBEX_PKT_CTX& c) { return request(c, OBEX_REQ_CONNECT, nullptr, kPlain); }},
        {"CONNECT answer", &kPushSession, 1,
         [](tOBEX_PKT_CTX& c) { return response(c, RSP_OK, OBEX_REQ_CONNECT, nullptr, kPlain); }},
        {"DISCONNECT", &kPushSession, 6,
         [](tOBEX_PKT_CTX& c) { return request(c, OBEX_REQ_DISCONNECT, nullptr, kPlain); }},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        tOBEX_PKT_CTX ctx{};
        ASSERT_EQ(c.encode(ctx), OBEX_SUCCESS);
        EXPECT_EQ(packet_bytes(ctx), (*c.session)[c.index].bytes);
        obex_free_pkt_ctx(&ctx);
    }
}

// The peer's GET answer (Length, then a Body cut at 1024 bytes) comes out the same here,
// Continue first and OK last.
TEST_F(ObexCaptured, GetAnswerInTwoPackets) {
    tOBEX_PKT_CTX ctx{};
    ctx.rsp_code = RSP_OK;
    ctx.headers = Record().length(1200).body(listing()).release();
    ASSERT_EQ(obex_encode_response(&ctx, kPlain, OBEX_REQ_GET), OBEX_SUCCESS);
    EXPECT_EQ(packet_bytes(ctx), kFtpSession[9].bytes);
    ASSERT_NE(ctx.headers, nullptr);
    ASSERT_EQ(obex_encode_response(&ctx, kPlain, OBEX_REQ_GET), OBEX_SUCCESS);
    EXPECT_EQ(packet_bytes(ctx), kFtpSession[11].bytes);
    EXPECT_EQ(ctx.headers, nullptr);
    obex_free_pkt_ctx(&ctx);
}
