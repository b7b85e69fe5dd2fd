#include "win32/windows.h"

#include "win32/fake_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using TimedWaits = FakeTimeTest;

DWORD WaitIn(HANDLE h, DWORD ms, std::atomic<DWORD>& result) {
    result = WaitForSingleObject(h, ms);
    return result;
}

}  // namespace

TEST(Events, AutoResetReleasesOneWaitManualResetStaysSet) {
    HANDLE autoEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE manualEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
    ResetEvent(manualEvent);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(autoEvent));
    EXPECT_TRUE(CloseHandle(manualEvent));
    EXPECT_FALSE(CloseHandle(manualEvent));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_FAILED);
}

TEST(Events, SetFromAnotherThreadWakesWaiter) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::thread setter([e] {
        Sleep(20);
        SetEvent(e);
    });
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(e);
}

TEST(Mutexes, RecursiveOwnershipAndReleaseByOwnerOnly) {
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owner takes it again
    std::atomic<DWORD> other{0};
    std::thread([&] {
        other = WaitForSingleObject(m, 0);
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);  // still held once
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(Mutexes, OwnerEndingWithoutReleaseAbandonsIt) {
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE t = CreateThread(
        nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(p, 0); }, m, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // now owned normally, twice
    ReleaseMutex(m);
    ReleaseMutex(m);
    CloseHandle(t);
    CloseHandle(m);
}

TEST(Semaphores, CountsAndRefusesToPassMaximum) {
    HANDLE s = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
    EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
    CloseHandle(s);
}

TEST(Waits, WaitAnyGivesLowestSignalledIndexWaitAllTakesAllOrNothing) {
    HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE b = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE c = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE hs[] = {a, b, c};
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);  // the failed wait-all took nothing
    SetEvent(a);
    SetEvent(b);
    SetEvent(c);
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(0, hs, FALSE, 0), WAIT_FAILED);
    for (HANDLE h : hs)
        CloseHandle(h);
}

TEST_F(TimedWaits, TimedWaitEndsExactlyWhenFakeTimePasses) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> result{0xDEAD};
    std::thread waiter([&] { WaitIn(e, 1000, result); });
    ASSERT_TRUE(clock.AwaitTimedWaiters(1));
    clock.Advance(999);
    ASSERT_TRUE(clock.AwaitTimedWaiters(1));  // woke, saw time short, waits again
    EXPECT_EQ(result, 0xDEADu);
    clock.Advance(1);
    waiter.join();
    EXPECT_EQ(result, WAIT_TIMEOUT);
    CloseHandle(e);
}

TEST_F(TimedWaits, AWaiterWokenByItsObjectCountsAgainOnlyOnceItWaitsAnew) {
    // A monitor's loop: an infinite wait, then timed waits on the same event until one times out.
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> rounds{0};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        WaitForSingleObject(e, INFINITE);
        while (WaitForSingleObject(e, 1000) == WAIT_OBJECT_0)
            ++rounds;
        done = true;
    });
    SetEvent(e);
    ASSERT_TRUE(clock.AwaitTimedWaiters(1));
    clock.Advance(500);
    // Signalled in the middle of its timed wait: the waiter still sits in the old wait until it
    // runs, and must not count as waiting before it has taken its new deadline.
    SetEvent(e);
    ASSERT_TRUE(clock.AwaitTimedWaiters(1));
    EXPECT_EQ(rounds, 1);
    clock.Advance(1000);
    for (int i = 0; i < 1000 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(done);
    if (!done) {
        clock.Advance(1000);  // lets the thread end
    }
    waiter.join();
    CloseHandle(e);
}

TEST_F(TimedWaits, SleepAndTickCountFollowTheFakeClock) {
    DWORD start = GetTickCount();
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        Sleep(5000);
        woke = true;
    });
    ASSERT_TRUE(clock.AwaitTimedWaiters(1));
    clock.Advance(4999);
    ASSERT_TRUE(clock.AwaitTimedWaiters(1));
    EXPECT_FALSE(woke);
    clock.Advance(1);
    sleeper.join();
    EXPECT_EQ(GetTickCount() - start, 5000u);
}

// A thread that worked out its deadline before the clock moved past it must not wait for a
// further move: the test's thread that moves the clock may itself be waiting for the sleeper.
TEST_F(TimedWaits, ASleepUntilATickTheClockPassedReturnsWithoutAnotherStep) {
    const uint64_t deadline = GetTickCount64() + 1000;
    clock.Advance(1500);  // the sleeper is late: its deadline has passed before it sleeps
    std::atomic<bool> woke{false};
    std::thread late([&] {
        win32::SleepUntilTick(deadline);
        woke = true;
    });
    late.join();
    EXPECT_TRUE(woke);

    std::thread early([&] { win32::SleepUntilTick(deadline + 1000); });
    ASSERT_TRUE(clock.AwaitTimedWaiters(1));
    clock.Advance(499);
    ASSERT_TRUE(clock.AwaitTimedWaiters(1));  // still asleep one millisecond short
    clock.Advance(1);
    early.join();
}

TEST(Threads, ExitCodeIdsAndHandleSignalledAtEnd) {
    static std::atomic<DWORD> seenId{0};
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            seenId = GetCurrentThreadId();
            WaitForSingleObject(p, INFINITE);
            return 42;
        },
        go, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(seenId, id);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(t);
    CloseHandle(go);
}

TEST(Threads, BeginThreadExSuspendedAndEndThreadEx) {
    static std::atomic<bool> ran;
    ran = false;
    unsigned id = 0;
    auto t = reinterpret_cast<HANDLE>(_beginthreadex(
        nullptr, 0,
        [](void*) -> unsigned {
            ran = true;
            _endthreadex(7);
        },
        nullptr, CREATE_SUSPENDED, &id));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
    EXPECT_FALSE(ran);
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(ran);
    CloseHandle(t);
}

TEST(CriticalSections, RecursiveAndExclusive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    EXPECT_EQ(cs.RecursionCount, 2);
    BOOL otherGot = TRUE;
    std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGot);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread([&] {
        otherGot = TryEnterCriticalSection(&cs);
        if (otherGot)
            LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(otherGot);
    DeleteCriticalSection(&cs);
}

TEST(NamedObjects, SharedInsideAnInstanceApartAcrossInstances) {
    win32::SetInstanceName("alpha");
    HANDLE first = CreateMutexA(nullptr, FALSE, "QueueMutex");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateMutexA(nullptr, FALSE, "QueueMutex");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, "QueueMutex");
    ASSERT_NE(opened, nullptr);
    // All three handles name one mutex: taking it through one blocks another thread on another.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    std::atomic<DWORD> other{0};
    std::thread([&] { other = WaitForSingleObject(opened, 0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    ReleaseMutex(second);

    // A kind mismatch on an existing name fails.
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "QueueMutex"), nullptr);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "QueueMutex"), nullptr);

    win32::SetInstanceName("beta");
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "QueueMutex"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE betas = CreateMutexA(nullptr, TRUE, "QueueMutex");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    std::thread([&] { other = WaitForSingleObject(first, 0); }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);  // beta's owned mutex is not alpha's
    CloseHandle(betas);

    win32::SetInstanceName("alpha");
    for (HANDLE h : {first, second, opened})
        CloseHandle(h);
    // The name went with its last handle.
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "QueueMutex"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    win32::SetInstanceName("");
}

TEST(NamedObjects, NamedEventAndSemaphoreKeepTheirFirstState) {
    HANDLE e1 = CreateEventA(nullptr, TRUE, TRUE, "WizardHandlesPairingResult");
    HANDLE e2 = CreateEventA(nullptr, FALSE, FALSE, "WizardHandlesPairingResult");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(e2, 0), WAIT_OBJECT_0);  // manual, set: the first call's state
    EXPECT_EQ(WaitForSingleObject(e2, 0), WAIT_OBJECT_0);
    HANDLE s1 = CreateSemaphoreA(nullptr, 1, 1, "CodeSemaphore");
    HANDLE s2 = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "CodeSemaphore");
    EXPECT_EQ(WaitForSingleObject(s2, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s1, 0), WAIT_TIMEOUT);
    for (HANDLE h : {e1, e2, s1, s2})
        CloseHandle(h);
}
