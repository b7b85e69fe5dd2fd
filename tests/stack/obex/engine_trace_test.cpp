// The engine's own trace lines as a trace receiver sees them, for a client and a server session
// on the fake port layer.
#include "engine_fixture.h"

#include "platform/trace.h"
#include "stack/obex/obex_trace.h"
#include "support/temp_home.h"
#include "support/trace_receiver.h"

namespace obex_engine_test {
namespace {

using Lines = std::vector<std::string>;

DWORD ClientOpen(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS, DWORD, WORD, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    return 0;
}
// The answer to the first PUT asks for another and unregisters at once, on the BTU task: the
// second PUT is then dropped as the client's.
DWORD ClientPut(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS, DWORD, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    EXPECT_EQ(OBEX_PutReq(client, session, 1, nullptr), OBEX_SUCCESS);
    EXPECT_EQ(OBEX_ClientUnregister(client), OBEX_SUCCESS);
    return 0;
}
DWORD ClientClose(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS, DWORD, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    return 0;
}
constexpr tOBEX_CLIENT_CBACKS kClient = {ClientOpen, nullptr, ClientPut, nullptr, nullptr,
                                         ClientClose};

tOBEX_HANDLE g_put_session = 0;
int ServerOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    OBEX_OpenCnf(server, session, OBEX_SUCCESS, 0, 0, nullptr);
    return 0;
}
int ServerPut(tOBEX_HANDLE, tOBEX_HANDLE session, BYTE, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    g_put_session = session;
    return 0;
}
int ServerHeaders(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    return 0;
}
constexpr tOBEX_SERVER_CBACKS kServer = {ServerOpen, nullptr,       ServerPut,     ServerHeaders,
                                         ServerHeaders, nullptr, ServerHeaders, ServerHeaders};

class EngineTraceTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        BtTraceResetForTests();
        TraceReceiver::SendToLoopback();
        BtTraceInit(nullptr, nullptr);
        saved_level_ = OBEX_GetTraceLevel();
        OBEX_SetTraceLevel(5);
    }
    void TearDown() override {
        OBEX_SetTraceLevel(saved_level_);
        BtTraceResetForTests();
        EngineTest::TearDown();
    }
    Lines Take() {
        Lines out;
        for (std::vector<BYTE> d; (d = receiver_.Receive(0)).size() > 8;) {
            out.emplace_back(d.begin() + 8, d.end());
        }
        return out;
    }
    static bool Has(const Lines& lines, const std::string& text) {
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

TEST_F(EngineTraceTest, TransportEventsDroppedRequestsConfirmsAndLookupsAreTracedByName) {
    constexpr BYTE kPeer[6] = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
    tOBEX_HANDLE client = 0, session = 0;
    ASSERT_EQ(OBEX_ClientRegister(1, &kClient, &client), OBEX_SUCCESS);
    ASSERT_EQ(OBEX_OpenReq(client, 9, kPeer, 0x4000, nullptr, &session), OBEX_SUCCESS);
    Settle();
    const WORD port = OBEX_GetClientPortHandle(client, session);
    Feed(port, Packet(0xA0, ConnectFields(255)));
    ASSERT_EQ(OBEX_PutReq(client, session, 1, nullptr), OBEX_SUCCESS);
    Settle();
    Feed(port, Packet(0xA0, {}));
    Settle();
    EXPECT_EQ(OBEX_SetClientWriteTimeout(0x00070004, 1, 5), OBEX_ERR_UNK_APP);

    tOBEX_HANDLE server = 0;
    ASSERT_EQ(OBEX_ServerRegister(1, nullptr, 5, &kServer, &server), OBEX_SUCCESS);
    Settle();
    WORD listening = 0;
    for (auto& [h, p] : ports_.ports) {
        if (p.open && p.is_server) {
            listening = h;
        }
    }
    Feed(listening, Packet(0x80, ConnectFields(0x2000)));
    Feed(listening, Packet(0x82, HEndBody(Text("x"))));
    ASSERT_EQ(OBEX_PutCnf(server, g_put_session, OBEX_SUCCESS, 0, nullptr), OBEX_SUCCESS);
    Settle();

    const Lines lines = Take();
    struct Expected {
        const char* what;
        std::string text;
    };
    const Expected expected[] = {
        {"transport event",
         "OBEX received 'Data Received' event from transport with handle " + std::to_string(port)},
        {"dropped request", "OBEX Core ignoring PUT Request event - Client is unregistering"},
        {"server confirm", "OBEX Core received PUT (OK) event with "},
        {"query with a bad client handle", "obex client:  bad client_handle 0x00070004"},
        {"timer stop in the write step", "OBEX Stopping Client Timer (obex_csm: "},
    };
    for (const Expected& e : expected) {
        EXPECT_TRUE(Has(lines, e.text)) << e.what << ": " << e.text;
    }
    bool write_step_form = false;
    for (const std::string& l : lines) {
        write_step_form |= l.find("Stopping Client Timer (obex_csm: ") != std::string::npos &&
                           l.find(":)") != std::string::npos;
    }
    EXPECT_TRUE(write_step_form);
}

}  // namespace
}  // namespace obex_engine_test
