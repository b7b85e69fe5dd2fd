// The radio's up state the stack keeps from its device events, and the management object's
// IsDeviceUp answered from it: it follows the radio going and coming, a query overtaken by an
// event keeps nothing, and nothing is kept while the events are not heard or the stack is
// stopped.
#include "stack/btm/btm_device_up.h"
#include "stack/btm/btm_requests.h"
#include "support/service_harness.h"

#include <gtest/gtest.h>

#include <optional>

namespace automation_test {
namespace {

using comif_test::ComIfTest;

std::optional<bool> Known() {
    BOOL up = FALSE;
    if (!BTM_KnownDeviceUp(&up))
        return std::nullopt;
    return up != FALSE;
}

class KeptRadioState : public ComIfTest {
  protected:
    // Attaches or detaches the radio and waits for the client to hear of it.
    bool Attach(bool attached) {
        const size_t before = status->Events().size();
        SetAttached(attached);
        return Eventually([&] {
            const auto events = status->Events();
            return events.size() > before &&
                   events.back().args == std::vector<LONG>{0, attached ? 1 : 0};
        });
    }
};

TEST_F(KeptRadioState, FollowsTheRadioAndAnswersTheManagementObject) {
    Up();
    auto isDeviceUp = [&] {
        LONG up = -1;
        EXPECT_EQ(management->IsDeviceUp(&up), S_OK);
        return up;
    };
    EXPECT_EQ(isDeviceUp(), 1);
    EXPECT_EQ(Known(), true) << "a query with the device events heard is kept";

    ASSERT_TRUE(Attach(false));
    EXPECT_EQ(Known(), false) << "the removal is down without asking";
    EXPECT_EQ(isDeviceUp(), 0);

    ASSERT_TRUE(Attach(true));
    EXPECT_EQ(isDeviceUp(), 1);
    EXPECT_EQ(Known(), true);

    // A query the driver answered "up" before a removal that was dispatched while the answer
    // was under way keeps nothing: the removal stands.
    const uint64_t ticket = BtmDeviceUpTicket();
    BtmDeviceEventSeen(BTM_EVT_DEVICE_REMOVED);
    BtmKeepDeviceUp(ticket, true);
    EXPECT_EQ(Known(), false);
    // A detection alone does not make the radio up (it may be disabled): the driver is asked.
    BtmDeviceEventSeen(BTM_EVT_DEVICE_DETECTED);
    EXPECT_EQ(Known(), std::nullopt);
    EXPECT_EQ(isDeviceUp(), 1);
    EXPECT_EQ(Known(), true);

    // Without the device events in the reader's mask nothing is kept.
    BtmDeviceStatusCallback previous = BTM_RegisterDeviceStatusCallback(nullptr);
    EXPECT_EQ(isDeviceUp(), 1);
    EXPECT_EQ(Known(), std::nullopt);
    BTM_RegisterDeviceStatusCallback(previous);
    EXPECT_EQ(isDeviceUp(), 1);
    EXPECT_EQ(Known(), true);

    Stop();
    EXPECT_EQ(Known(), std::nullopt) << "a stopped stack keeps nothing";
    EXPECT_EQ(isDeviceUp(), 0);
}

}  // namespace
}  // namespace automation_test
