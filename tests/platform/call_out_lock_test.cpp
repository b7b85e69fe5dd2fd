#include "platform/call_out_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

namespace {

// Reports wait for the holder's last release, keep their order, may take the lock again, and
// run at once for a thread that does not hold it.
TEST(CallOutLockTest, ReportsRunAfterTheLastReleaseInOrder) {
    CallOutLock lock;
    std::string seen;
    {
        std::lock_guard<CallOutLock> outer(lock);
        lock.CallOutAfterUnlock([&] { seen += "a"; });
        {
            std::lock_guard<CallOutLock> inner(lock);  // a callback on the same thread
            lock.CallOutAfterUnlock([&] {
                std::lock_guard<CallOutLock> again(lock);  // a report that calls back in
                seen += "b";
            });
        }
        EXPECT_EQ(seen, "");
    }
    EXPECT_EQ(seen, "ab");
    lock.CallOutAfterUnlock([&] { seen += "c"; });
    EXPECT_EQ(seen, "abc");
}

// A report queued by one thread is never made by another: the second thread, which does not
// hold the lock, reports at once while the first still holds it.
TEST(CallOutLockTest, AnotherThreadsReportIsNotKept) {
    CallOutLock lock;
    bool made = false;
    std::lock_guard<CallOutLock> held(lock);
    std::thread([&] { lock.CallOutAfterUnlock([&] { made = true; }); }).join();
    EXPECT_TRUE(made);
}

}  // namespace
