// The failure lines of GKI and the BTU task reach the debug trace as type-1 lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "gki_test_support.h"
#include "platform/trace.h"
#include "stack/btu/btu.h"
#include "support/temp_home.h"
#include "win32/registry.h"

namespace {

class GkiTraceTest : public GkiTest {
  protected:
    void SetUp() override {
        GkiTest::SetUp();
        BtTraceResetForTests();
        receiver_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(receiver_, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(receiver_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ASSERT_EQ(getsockname(receiver_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        setenv("MORVANE_TRACE_PORT", std::to_string(ntohs(addr.sin_port)).c_str(), 1);

        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kelvorn\\BTConfig\\Debug", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        DWORD loopback = 0x7F000001;
        RegSetValueExA(key, "LogIpAddr", 0, REG_DWORD, reinterpret_cast<BYTE*>(&loopback), 4);
        RegCloseKey(key);
        BtTraceInit(nullptr, nullptr);
    }
    void TearDown() override {
        BtTraceResetForTests();
        unsetenv("MORVANE_TRACE_PORT");
        close(receiver_);
        GkiTest::TearDown();
    }

    // The next line as {type, text}; empty text when none came.
    std::pair<int, std::string> ReceiveLine() {
        pollfd p{receiver_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return {-1, ""};
        char datagram[1100];
        ssize_t n = recv(receiver_, datagram, sizeof datagram, 0);
        if (n < 8)
            return {-1, ""};
        int type = static_cast<uint8_t>(datagram[0]) | static_cast<uint8_t>(datagram[1]) << 8;
        return {type, std::string(datagram + 8, static_cast<size_t>(n - 8))};
    }

    TempHome home_;
    int receiver_ = -1;
};

TEST_F(GkiTraceTest, ExceptionsAndTheTaskExitAreTracedAsFailureLines) {
    void* buffer = GKI_get_buffer(8);
    GKI_free_buffer(buffer);
    GKI_free_buffer(buffer);
    EXPECT_EQ(ReceiveLine(),
              std::make_pair(1, std::string("GKI_Exception called with code: 65532")));
    GKI_free_buffer(nullptr);
    EXPECT_EQ(ReceiveLine(),
              std::make_pair(1, std::string("GKI_Exception called with code: 65535")));

    ASSERT_EQ(BTU_StartTask(nullptr), 0);
    ASSERT_TRUE(clock_.AwaitTimedWaiters(1));
    clock_.Advance(1000);
    BTU_StopTask();
    EXPECT_EQ(ReceiveLine(), std::make_pair(1, std::string("BTU task exit")));
}

}  // namespace
