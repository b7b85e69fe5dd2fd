// The engine never calls out while it holds its lock: callbacks may call the engine again, and a
// user may hold its own lock while it calls the engine and take that lock in its callbacks.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace obex_engine_test {
namespace {

constexpr BYTE kPeer[6] = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

// What the callbacks of one test do and saw.
struct Scene {
    std::vector<std::string> calls;
    tOBEX_HANDLE client = 0;
    tOBEX_ERRORS put_from_open = OBEX_ERROR;     // a PUT asked for inside the open callback
    tOBEX_ERRORS cnf_from_indication = OBEX_ERROR;  // a confirm given inside an indication
    // The user's own lock, taken in the open callback; a waiter gives up after a while so that
    // a deadlock shows as a failure, not a hang.
    std::mutex outside;
    std::atomic<bool> in_open{false};
    bool outside_lock_timed_out = false;
};
Scene* g_scene = nullptr;

DWORD ClientOpen(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_ERRORS, DWORD, WORD,
                 tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    g_scene->calls.push_back("open");
    g_scene->in_open = true;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool taken = false;
    while (!(taken = g_scene->outside.try_lock()) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (taken) {
        g_scene->outside.unlock();
    } else {
        g_scene->outside_lock_timed_out = true;
    }
    tOBEX_HEADERS* body = OBEX_AllocHeaders();
    body->flags = OBEX_HDR_END_BODY;
    g_scene->put_from_open = OBEX_PutReq(client, session, 1, body);
    return 0;
}
DWORD ClientPut(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_ERRORS, DWORD, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    g_scene->calls.push_back("put");
    return 0;
}
DWORD ClientClose(tOBEX_HANDLE client, tOBEX_HANDLE, tOBEX_ERRORS, DWORD, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    g_scene->calls.push_back("close");
    // The last session gone, the user goes too, from inside the callback.
    EXPECT_EQ(OBEX_ClientUnregister(client), OBEX_SUCCESS);
    return 0;
}
constexpr tOBEX_CLIENT_CBACKS kClient = {ClientOpen, nullptr, ClientPut, nullptr, nullptr,
                                         ClientClose};

int ServerOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, WORD, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    g_scene->calls.push_back("open ind");
    g_scene->cnf_from_indication = OBEX_OpenCnf(server, session, OBEX_SUCCESS, RSP_OK, 0, nullptr);
    return 0;
}
int ServerClose(tOBEX_HANDLE server, tOBEX_HANDLE, tOBEX_HEADERS* h) {
    OBEX_FreeHeaders(h);
    g_scene->calls.push_back("close ind");
    EXPECT_EQ(OBEX_ServerUnregister(server), OBEX_SUCCESS);
    return 0;
}
constexpr tOBEX_SERVER_CBACKS kServer = {ServerOpen, nullptr, nullptr, nullptr,
                                         nullptr,    nullptr, nullptr, ServerClose};

class CallOutTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_scene = &scene_;
    }
    void TearDown() override {
        g_scene = nullptr;
        EngineTest::TearDown();
    }
    Scene scene_;
};

TEST_F(CallOutTest, ClientCallbacksCallTheEngineAndAUserLockHeldAcrossAnApiCallDoesNotDeadlock) {
    ASSERT_EQ(OBEX_ClientRegister(1, &kClient, &scene_.client), OBEX_SUCCESS);
    tOBEX_HANDLE session = 0;
    ASSERT_EQ(OBEX_OpenReq(scene_.client, 9, kPeer, 0x4000, nullptr, &session), OBEX_SUCCESS);
    Settle();
    const WORD port = OBEX_GetClientPortHandle(scene_.client, session);
    ASSERT_EQ(TakeTx(port)[0], 0x80);

    // A user thread takes its own lock, waits until the BTU task is in the open callback (which
    // wants that lock), then calls the engine while still holding it.
    std::atomic<bool> holding{false};
    WORD seen_port = 0;
    std::thread user([&] {
        std::lock_guard own(scene_.outside);
        holding = true;
        while (!scene_.in_open) {
            std::this_thread::yield();
        }
        seen_port = OBEX_GetClientPortHandle(scene_.client, session);
    });
    while (!holding) {
        std::this_thread::yield();
    }
    FakePorts::find(port)->rx = {0xA0, 0x00, 0x07, 0x10, 0x00, 0x00, 0xFF};
    Event(port, PORT_EV_RXCHAR);
    user.join();
    Settle();
    EXPECT_FALSE(scene_.outside_lock_timed_out) << "the open callback ran under an engine lock";
    EXPECT_EQ(seen_port, port);

    // The PUT asked for inside the open callback went out; its answer, then the link's loss.
    EXPECT_EQ(scene_.put_from_open, OBEX_SUCCESS);
    EXPECT_EQ(TakeTx(port)[0], 0x82);
    Feed(port, Packet(0xA0, {}));
    Event(port, PORT_EV_CONNECT_ERR);  // connect error: the link went
    EXPECT_EQ(scene_.calls, (std::vector<std::string>{"open", "put", "close"}));
    // The unregistration asked for inside the close callback took effect.
    EXPECT_EQ(OBEX_SetClientWriteTimeout(scene_.client, session, 5), OBEX_ERR_UNK_APP);
    ExpectPoolsBack();
}

TEST_F(CallOutTest, ServerIndicationsConfirmAndUnregisterFromInside) {
    tOBEX_HANDLE server = 0;
    ASSERT_EQ(OBEX_ServerRegister(1, nullptr, 4, &kServer, &server), OBEX_SUCCESS);
    Settle();
    WORD port = 0;
    for (auto& [h, p] : ports_.ports) {
        if (p.open && p.is_server) {
            port = h;
        }
    }
    ASSERT_NE(port, 0);
    Feed(port, Packet(0x80, ConnectFields(0x2000)));
    Settle();
    EXPECT_EQ(scene_.cnf_from_indication, OBEX_SUCCESS);
    const Bytes answer = TakeTx(port);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], 0xA0);
    Event(port, PORT_EV_CONNECT_ERR);
    EXPECT_EQ(scene_.calls, (std::vector<std::string>{"open ind", "close ind"}));
    EXPECT_EQ(OBEX_GetServerPortHandle(server, 0), 0);
    tOBEX_HANDLE again = 0;
    EXPECT_EQ(OBEX_ServerRegister(1, nullptr, 4, &kServer, &again), OBEX_SUCCESS)
        << "the server unregistered inside its close callback still holds its channel";
    Settle();
    ExpectPoolsBack();
}

}  // namespace
}  // namespace obex_engine_test
