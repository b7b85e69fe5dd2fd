// The BPP job cache against a scripted spooler: job ids, spooler jobs assigned to waiting BPP
// jobs and followed until they leave, cancelling, the poll interval on a fake clock, and a
// Stop that does not hang on a spooler call that does.
#include "printing/bpp_job_cache.h"
#include "win32/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class ScriptedSpooler : public BppSpooler {
  public:
    bool ReadPrinter(const std::string&, BppPrinterRecord*) override { return false; }
    bool ListBppJobs(const std::string& printer, std::vector<BppSpoolerJob>* jobs) override {
        std::unique_lock l(lock_);
        ++polls_;
        changed_.notify_all();
        changed_.wait(l, [&] { return !hang_; });
        lastPrinter_ = printer;
        *jobs = jobs_;
        return true;
    }
    bool CancelJob(const std::string&, DWORD jobId) override {
        std::lock_guard l(lock_);
        cancelled_.push_back(jobId);
        for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
            if (it->jobId == jobId) {
                jobs_.erase(it);
                break;
            }
        return true;
    }

    void SetJobs(std::vector<DWORD> ids) {
        std::lock_guard l(lock_);
        jobs_.clear();
        for (DWORD id : ids) {
            BppSpoolerJob j;
            j.jobId = id;
            j.status = kBppJobSpooling;
            j.document = kBppDocumentName;
            jobs_.push_back(j);
        }
    }
    void SetHang(bool hang) {
        std::lock_guard l(lock_);
        hang_ = hang;
        changed_.notify_all();
    }
    bool AwaitPolls(int n) {
        std::unique_lock l(lock_);
        return changed_.wait_for(l, std::chrono::seconds(10), [&] { return polls_ >= n; });
    }
    int Polls() {
        std::lock_guard l(lock_);
        return polls_;
    }
    std::vector<DWORD> Cancelled() {
        std::lock_guard l(lock_);
        return cancelled_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<BppSpoolerJob> jobs_;
    std::vector<DWORD> cancelled_;
    std::string lastPrinter_;
    int polls_ = 0;
    bool hang_ = false;
};

class BppJobCacheTest : public ::testing::Test {
  protected:
    void SetUp() override { win32::SetClock(&clock_); }
    void TearDown() override { win32::SetClock(nullptr); }
    win32::FakeClock clock_;
    ScriptedSpooler spooler_;
};

TEST_F(BppJobCacheTest, NewJobIdOnlyWhileNoLowerIdIsInUse) {
    BppJobCache cache(spooler_);
    EXPECT_EQ(cache.NewJobId(), 1);
    EXPECT_FALSE(cache.Find(0));
    ASSERT_TRUE(cache.AddJob(1, "one", BppPrintTicket{}));
    EXPECT_FALSE(cache.AddJob(1, "again", BppPrintTicket{}));
    EXPECT_EQ(cache.NewJobId(), -1);
    ASSERT_TRUE(cache.DeleteJob(1));
    EXPECT_FALSE(cache.DeleteJob(1));

    // An unclaimed spooler job takes an entry with id 0: the next id is 2.
    spooler_.SetJobs({40});
    ASSERT_TRUE(cache.StartPolling("office"));
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_EQ(cache.NewJobId(), 2);
    EXPECT_TRUE(cache.NoBppJobs());
    EXPECT_FALSE(cache.StartPolling("office"));  // its thread runs already
    cache.Stop();
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_FALSE(cache.IsPolling());
}

TEST_F(BppJobCacheTest, SpoolerJobsAreAssignedFollowedAndCompleted) {
    BppJobCache cache(spooler_);
    BppPrintTicket ticket;
    ticket.copies = 1;
    ASSERT_TRUE(cache.AddJob(1, "doc", ticket));
    ASSERT_TRUE(cache.StartPolling("office"));
    EXPECT_EQ(cache.Find(1)->spoolerJob.jobId, 0u);

    cache.SetPollInterval(kBppFastPollMs);
    spooler_.SetJobs({17});
    clock_.Advance(kBppFastPollMs);
    ASSERT_TRUE(spooler_.AwaitPolls(2));
    ASSERT_TRUE(clock_.AwaitTimedWaiters(1));  // the pass is over
    auto job = cache.Find(1);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->spoolerJob.jobId, 17u);
    EXPECT_EQ(job->name, "doc");
    EXPECT_EQ(job->ticket.copies, 1u);
    EXPECT_EQ(cache.PollInterval(), kBppPollMs);  // found: back to the slow interval

    // A second spooler job while no BPP job waits is kept unclaimed.
    spooler_.SetJobs({17, 18});
    clock_.Advance(kBppPollMs);
    ASSERT_TRUE(spooler_.AwaitPolls(3));
    ASSERT_TRUE(clock_.AwaitTimedWaiters(1));
    EXPECT_EQ(cache.Count(), 2u);

    // Both leave the spooler: the BPP job reads completed and stays, the other goes.
    spooler_.SetJobs({});
    clock_.Advance(kBppPollMs);
    ASSERT_TRUE(spooler_.AwaitPolls(4));
    ASSERT_TRUE(clock_.AwaitTimedWaiters(1));
    EXPECT_EQ(cache.Count(), 1u);
    job = cache.Find(1);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->spoolerJob.jobId, kBppSpoolerJobGone);
    EXPECT_STREQ(BppJobState(job->spoolerJob), "completed");

    // Deleting a job whose spooler job is gone cancels nothing.
    EXPECT_TRUE(cache.DeleteJob(1));
    EXPECT_TRUE(spooler_.Cancelled().empty());
}

TEST_F(BppJobCacheTest, DeletingAJobCancelsItsSpoolerJob) {
    BppJobCache cache(spooler_);
    ASSERT_TRUE(cache.AddJob(1, "", BppPrintTicket{}));
    spooler_.SetJobs({5});
    ASSERT_TRUE(cache.StartPolling("office"));
    EXPECT_EQ(cache.Find(1)->spoolerJob.jobId, 5u);
    EXPECT_TRUE(cache.DeleteJob(1));
    EXPECT_EQ(spooler_.Cancelled(), std::vector<DWORD>{5});
}

TEST_F(BppJobCacheTest, FastIntervalPollsAtOnceThenEvery200Ms) {
    BppJobCache cache(spooler_);
    ASSERT_TRUE(cache.AddJob(1, "", BppPrintTicket{}));
    ASSERT_TRUE(cache.StartPolling("office"));
    ASSERT_TRUE(clock_.AwaitTimedWaiters(1));
    EXPECT_EQ(spooler_.Polls(), 1);
    cache.SetPollInterval(kBppFastPollMs);
    ASSERT_TRUE(spooler_.AwaitPolls(2));  // at once, without the clock moving
    ASSERT_TRUE(clock_.AwaitTimedWaiters(1));
    clock_.Advance(kBppFastPollMs - 1);
    EXPECT_EQ(spooler_.Polls(), 2);
    clock_.Advance(1);
    ASSERT_TRUE(spooler_.AwaitPolls(3));
    cache.Stop();
}

TEST_F(BppJobCacheTest, StopReturnsWhileTheSpoolerHangs) {
    // The stuck thread outlives the test's cache: its spooler must outlive it too.
    static ScriptedSpooler hanging;
    ScriptedSpooler& spooler_ = hanging;
    const int before = spooler_.Polls();
    auto cache = std::make_unique<BppJobCache>(spooler_);
    ASSERT_TRUE(cache->AddJob(1, "", BppPrintTicket{}));
    ASSERT_TRUE(cache->StartPolling("office"));
    ASSERT_TRUE(clock_.AwaitTimedWaiters(1));
    spooler_.SetHang(true);
    cache->SetPollInterval(kBppFastPollMs);
    ASSERT_TRUE(spooler_.AwaitPolls(before + 2));  // the thread now hangs in the spooler

    // Stop neither waits past its limit nor needs the thread's lock: the hung thread holds none.
    std::thread stopper([&] { cache->Stop(); });
    ASSERT_TRUE(clock_.AwaitTimedWaiters(1));
    EXPECT_EQ(cache->Count(), 0u);  // the cache answers while Stop waits
    clock_.Advance(kBppStopWaitMs);
    stopper.join();
    EXPECT_FALSE(cache->IsPolling());
    // The cache can start again and be destroyed while the old thread is still stuck.
    ASSERT_TRUE(cache->AddJob(1, "", BppPrintTicket{}));
    cache.reset();
    spooler_.SetHang(false);
}

}  // namespace
