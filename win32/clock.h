// Time: one clock behind GetTickCount, Sleep, the system and local time, every timed wait and
// the message-queue timers. Tests replace it with a FakeClock and move time by hand.
#pragma once

#include "win32/types.h"

#include <chrono>
#include <cstdint>

namespace win32 {

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic scale (GetTickCount is its low 32 bits).
    virtual uint64_t TickMs() const = 0;
    // Wall-clock time in milliseconds since 1970-01-01 UTC.
    virtual int64_t UnixMs() const = 0;
    // Whether waits must be woken by the clock itself (a fake clock) rather than by a timed
    // wait on the real time.
    virtual bool IsFake() const { return false; }
};

// Installs a clock for the whole process; nullptr puts the system clock back. The clock must
// outlive its use; install it before starting threads that wait on it.
void SetClock(Clock* clock);
Clock& CurrentClock();

// Sleeps until the tick count (GetTickCount64) reaches `tickMs`; returns at once when it has.
// The time is read and waited on under the clock's lock, so a fake clock moved past `tickMs`
// after the caller worked out its deadline is never waited on for a further step, as a Sleep of
// the milliseconds left would be.
void SleepUntilTick(uint64_t tickMs);

// A clock that moves only when told. Sleep, timed waits and timers end when Advance moves
// the time past their deadline.
class FakeClock : public Clock {
  public:
    explicit FakeClock(uint64_t startTickMs = 0x10000,
                       int64_t unixMs = 1704067200000 /* 2024-01-01 */)
        : tick_(startTickMs), unix_(unixMs) {}
    uint64_t TickMs() const override;
    int64_t UnixMs() const override;
    bool IsFake() const override { return true; }

    void Advance(uint64_t ms);
    // Number of threads blocked right now in a wait with a deadline (Sleep, a timed wait, a
    // message wait with a timer pending).
    int TimedWaiters() const;
    // Blocks (in real time, up to `limit`) until at least `count` threads are in a timed wait
    // that they entered after the last change of time or of any waitable object: lets a test move
    // time only once the threads it drives are really waiting, on deadlines they have taken
    // after what the test did last (a thread woken by an event, or by the time, counts again
    // only once it waits anew).
    bool AwaitTimedWaiters(int count,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  private:
    friend struct FakeClockAccess;
    uint64_t tick_;
    int64_t unix_;
    int timedWaiters_ = 0;
};

}  // namespace win32

DWORD GetTickCount();
ULONGLONG GetTickCount64();
// Sleep(0) gives up the rest of the time slice; Sleep(INFINITE) never returns.
void Sleep(DWORD ms);

void GetSystemTime(SYSTEMTIME* st);
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTimeAsFileTime(FILETIME* ft);
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
// Local time uses the zone's current offset from UTC, as Windows does, not the one in force at
// the converted moment.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
