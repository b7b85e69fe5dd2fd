// The failure lines of GKI and the BTU task reach the debug trace as type-1 lines.

#include <cstdlib>
#include <string>

#include "gki_test_support.h"
#include "platform/trace.h"
#include "stack/btu/btu.h"
#include "support/temp_home.h"
#include "support/trace_receiver.h"
#include "win32/registry.h"

namespace {

class GkiTraceTest : public GkiTest {
  protected:
    void SetUp() override {
        GkiTest::SetUp();
        BtTraceResetForTests();
        TraceReceiver::SendToLoopback();
        BtTraceInit(nullptr, nullptr);
    }
    void TearDown() override {
        BtTraceResetForTests();
        GkiTest::TearDown();
    }

    // The next line as {type, text}; empty text when none came.
    std::pair<int, std::string> ReceiveLine() {
        std::vector<BYTE> d = receiver_.Receive();
        if (d.size() < 8)
            return {-1, ""};
        return {d[0] | d[1] << 8, std::string(d.begin() + 8, d.end())};
    }

    TempHome home_;
    TraceReceiver receiver_;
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
