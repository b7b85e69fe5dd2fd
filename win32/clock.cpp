#include "win32/clock.h"

#include "win32/detail/dispatcher.h"
#include "win32/errors.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

namespace win32 {
namespace {

class SystemClock : public Clock {
  public:
    uint64_t TickMs() const override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    int64_t UnixMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

SystemClock& TheSystemClock() {
    static SystemClock& c = *new SystemClock;
    return c;
}

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

void SetClock(Clock* clock) {
    std::lock_guard held(detail::TheDispatcher().lock);
    g_clock.store(clock);
    detail::NotifyChanged();  // waiters re-read their deadlines on the new clock
}

Clock& CurrentClock() {
    Clock* c = g_clock.load();
    return c ? *c : TheSystemClock();
}

// The fake clock's fields are read and written under the dispatcher lock only.
struct FakeClockAccess {
    static void EnterWait(FakeClock& c) { ++c.timedWaiters_; }
    static void LeaveWait(FakeClock& c) { --c.timedWaiters_; }
};

uint64_t FakeClock::TickMs() const {
    // Callers that already hold the dispatcher lock (waits) must not lock again; reads of a
    // 64-bit value are atomic on the platforms we build for, and every change happens under
    // the lock followed by a wake-up, so a waiter never misses one.
    return __atomic_load_n(&tick_, __ATOMIC_ACQUIRE);
}

int64_t FakeClock::UnixMs() const {
    return __atomic_load_n(&unix_, __ATOMIC_ACQUIRE);
}

void FakeClock::Advance(uint64_t ms) {
    std::lock_guard held(detail::TheDispatcher().lock);
    __atomic_store_n(&tick_, tick_ + ms, __ATOMIC_RELEASE);
    __atomic_store_n(&unix_, unix_ + static_cast<int64_t>(ms), __ATOMIC_RELEASE);
    detail::NotifyChanged();
}

int FakeClock::TimedWaiters() const {
    std::lock_guard held(detail::TheDispatcher().lock);
    return timedWaiters_;
}

bool FakeClock::AwaitTimedWaiters(int count, std::chrono::milliseconds limit) const {
    std::unique_lock held(detail::TheDispatcher().lock);
    const void* const keys[] = {&detail::kFakeTimedWaiterArrived};
    detail::Waiter waiter(keys);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (detail::SettledFakeTimedWaiters() < count)
        if (waiter.wake.wait_until(held, until) == std::cv_status::timeout)
            return detail::SettledFakeTimedWaiters() >= count;
    return true;
}

namespace detail {

void WaitDispatcher(std::unique_lock<std::mutex>& held, std::optional<uint64_t> deadlineTick,
                    std::span<const void* const> keys) {
    Clock& clock = CurrentClock();
    if (!deadlineTick) {
        Waiter waiter(keys);
        waiter.wake.wait(held);
        return;
    }
    if (clock.IsFake()) {
        // A timed wait on the fake clock ends when the time steps, which wakes every waiter.
        auto& fake = static_cast<FakeClock&>(clock);
        FakeClockAccess::EnterWait(fake);
        {
            Waiter waiter(keys);
            waiter.MarkFakeTimed();
            NotifyFakeTimedWaiterArrived();
            waiter.wake.wait(held);
        }
        FakeClockAccess::LeaveWait(fake);
        return;
    }
    uint64_t now = clock.TickMs();
    if (now >= *deadlineTick)
        return;
    Waiter waiter(keys);
    waiter.wake.wait_for(held, std::chrono::milliseconds(*deadlineTick - now));
}

}  // namespace detail
}  // namespace win32

using win32::CurrentClock;

DWORD GetTickCount() {
    return static_cast<DWORD>(CurrentClock().TickMs());
}
ULONGLONG GetTickCount64() {
    return CurrentClock().TickMs();
}

namespace {

// Waits, the dispatcher's lock held, until `deadline` has passed (never when there is none).
void SleepHeld(std::unique_lock<std::mutex>& held, std::optional<uint64_t> deadline) {
    // Named after nothing that changes: only the time (or a change of every waiter's) wakes it.
    static const char sleeping = 0;
    const void* const keys[] = {&sleeping};
    while (!win32::detail::DeadlinePassed(deadline))
        win32::detail::WaitDispatcher(held, deadline, keys);
}

}  // namespace

void win32::SleepUntilTick(uint64_t tickMs) {
    std::unique_lock held(detail::TheDispatcher().lock);
    SleepHeld(held, tickMs);
}

void Sleep(DWORD ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    std::unique_lock held(win32::detail::TheDispatcher().lock);
    SleepHeld(held, win32::detail::DeadlineAfter(ms));
}

// ---- calendar ------------------------------------------------------------------------------

namespace {

constexpr int64_t kTicksPerMs = 10000;                        // FILETIME counts 100 ns
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;  // 1970-01-01 in FILETIME
constexpr int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool IsLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

int64_t ToInt(const FILETIME& ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) |
                                ft.dwLowDateTime);
}

FILETIME FromInt(int64_t v) {
    auto u = static_cast<uint64_t>(v);
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

void UnixMsToSystemTime(int64_t unixMs, SYSTEMTIME* st) {
    FILETIME ft = FromInt(unixMs * kTicksPerMs + kUnixEpochAsFileTime);
    FileTimeToSystemTime(&ft, st);
}

// Seconds east of UTC of the local zone right now.
int64_t LocalOffsetMs() {
    time_t now = static_cast<time_t>(CurrentClock().UnixMs() / 1000);
    struct tm local {};
    localtime_r(&now, &local);
    return static_cast<int64_t>(local.tm_gmtoff) * 1000;
}

}  // namespace

void GetSystemTime(SYSTEMTIME* st) {
    UnixMsToSystemTime(CurrentClock().UnixMs(), st);
}

void GetLocalTime(SYSTEMTIME* st) {
    UnixMsToSystemTime(CurrentClock().UnixMs() + LocalOffsetMs(), st);
}

void GetSystemTimeAsFileTime(FILETIME* ft) {
    *ft = FromInt(CurrentClock().UnixMs() * kTicksPerMs + kUnixEpochAsFileTime);
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
    if (!ft || !st || ToInt(*ft) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Floor division throughout so that times before 1970 land on the right day and millisecond.
    int64_t rel = ToInt(*ft) - kUnixEpochAsFileTime;
    int64_t msSince1970 = rel / kTicksPerMs - (rel % kTicksPerMs < 0 ? 1 : 0);
    int64_t days = msSince1970 / kMsPerDay;
    int64_t msOfDay = msSince1970 % kMsPerDay;
    if (msOfDay < 0) {
        msOfDay += kMsPerDay;
        --days;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    if (y > 30827) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    st->wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    st->wHour = static_cast<WORD>(msOfDay / 3600000);
    st->wMinute = static_cast<WORD>(msOfDay / 60000 % 60);
    st->wSecond = static_cast<WORD>(msOfDay / 1000 % 60);
    st->wMilliseconds = static_cast<WORD>(msOfDay % 1000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
    if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
    int64_t ms = days * kMsPerDay + st->wHour * 3600000LL + st->wMinute * 60000LL +
                 st->wSecond * 1000LL + st->wMilliseconds;
    *ft = FromInt(ms * kTicksPerMs + kUnixEpochAsFileTime);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    if (!utc || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *local = FromInt(ToInt(*utc) + LocalOffsetMs() * kTicksPerMs);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
    if (!utc || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *utc = FromInt(ToInt(*local) - LocalOffsetMs() * kTicksPerMs);
    return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    uint64_t x = static_cast<uint64_t>(ToInt(*a)), y = static_cast<uint64_t>(ToInt(*b));
    return x < y ? -1 : x > y ? 1 : 0;
}
