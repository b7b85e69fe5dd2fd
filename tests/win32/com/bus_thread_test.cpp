#include "support/private_bus.h"
#include "win32/dbus/bus_connection.h"
#include "win32/dbus/bus_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A bus thread on a connection to a private bus, and the order in which its tasks ran.
class BusThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bus_ = std::make_unique<testsupport::PrivateBus>();
        ASSERT_TRUE(bus_->ok()) << bus_->error();
        ASSERT_GE(dbus::OpenBus(bus_->address(), &connection_), 0);
        ASSERT_TRUE(thread_.Start(connection_, nullptr));
    }
    void TearDown() override {
        thread_.Stop();
        sd_bus_flush_close_unref(connection_);
    }

    dbus::Task Record(int n) {
        return [this, n] {
            std::lock_guard<std::mutex> lock(mutex_);
            ran_.push_back(n);
            changed_.notify_all();
        };
    }
    // Waits (in real time: the batch's end is the bus thread's poll timeout) until `count`
    // tasks ran.
    bool WaitRan(size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ran_.size() >= count; });
    }
    std::vector<int> Ran() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ran_;
    }

    std::unique_ptr<testsupport::PrivateBus> bus_;
    sd_bus* connection_ = nullptr;
    dbus::BusThread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> ran_;
};

TEST_F(BusThreadTest, BatchRunsWholeAndInOrderWhenItsTimeIsUpOrSomethingIsPosted) {
    // Alone, a batch runs once its time is up, with nothing else to wake the thread.
    for (int n = 0; n < 5; ++n)
        ASSERT_TRUE(thread_.PostWithin(Record(n), 2ms));
    ASSERT_TRUE(WaitRan(5, 10s)) << "a batch nobody else wakes is still run";
    EXPECT_EQ(Ran(), (std::vector<int>{0, 1, 2, 3, 4}));

    // A task posted behind a batch whose time is far off runs at once, after the batch.
    ASSERT_TRUE(thread_.PostWithin(Record(5), 1h));
    ASSERT_TRUE(thread_.PostWithin(Record(6), 1h));
    dbus::Task next = Record(7);
    EXPECT_FALSE(thread_.TryRunHere(next)) << "the waiting batch goes first";
    ASSERT_TRUE(thread_.Post(std::move(next)));
    ASSERT_TRUE(WaitRan(8, 10s)) << "a post does not wait for the batch's time";
    EXPECT_EQ(Ran(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(BusThreadTest, StopRunsABatchWhoseTimeIsNotUp) {
    ASSERT_TRUE(thread_.PostWithin(Record(1), 1h));
    ASSERT_TRUE(thread_.PostWithin(Record(2), 1h));
    thread_.Stop();
    EXPECT_EQ(Ran(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(thread_.PostWithin(Record(3), 1ms)) << "refused once stopped";
}

}  // namespace
