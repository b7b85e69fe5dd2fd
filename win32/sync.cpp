#include "win32/sync.h"

#include "win32/detail/dispatcher.h"
#include "win32/errors.h"
#include "win32/handle.h"
#include "win32/thread.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace win32 {
namespace {

inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

class EventObject : public HandleObject {
  public:
    EventObject(bool manual, bool signalled) : manual(manual), signalled(signalled) {}
    bool IsSignalled(DWORD) const override { return signalled; }
    bool Acquire(DWORD) override {
        if (!manual)
            signalled = false;
        return false;
    }
    const bool manual;
    bool signalled;
};

class MutexObject : public HandleObject, public std::enable_shared_from_this<MutexObject> {
  public:
    bool IsSignalled(DWORD tid) const override { return owner == 0 || owner == tid; }
    bool Acquire(DWORD tid) override;
    DWORD owner = 0;
    LONG recursion = 0;
    bool abandoned = false;
};

class SemaphoreObject : public HandleObject {
  public:
    SemaphoreObject(LONG count, LONG maximum) : count(count), maximum(maximum) {}
    bool IsSignalled(DWORD) const override { return count > 0; }
    bool Acquire(DWORD) override {
        --count;
        return false;
    }
    LONG count;
    const LONG maximum;
};

// Mutexes held by each thread, so that a thread's end can abandon them. Under the dispatcher lock.
std::map<DWORD, std::vector<std::weak_ptr<MutexObject>>>& OwnedMutexes() {
    static auto& m = *new std::map<DWORD, std::vector<std::weak_ptr<MutexObject>>>;
    return m;
}

void AbandonMutexesOf(DWORD tid) {
    std::lock_guard held(detail::TheDispatcher().lock);
    auto it = OwnedMutexes().find(tid);
    if (it == OwnedMutexes().end())
        return;
    for (auto& weak : it->second) {
        if (auto m = weak.lock(); m && m->owner == tid) {
            m->owner = 0;
            m->recursion = 0;
            m->abandoned = true;
        }
    }
    OwnedMutexes().erase(it);
    detail::NotifyChanged();
}

bool MutexObject::Acquire(DWORD tid) {
    static const bool hooked = (AtThreadExit(AbandonMutexesOf), true);
    (void)hooked;
    if (owner == tid) {
        ++recursion;
        return false;
    }
    owner = tid;
    recursion = 1;
    auto& list = OwnedMutexes()[tid];
    // Drop entries of mutexes this thread no longer owns, so the list stays short.
    std::erase_if(list, [tid](const std::weak_ptr<MutexObject>& w) {
        auto m = w.lock();
        return !m || m->owner != tid;
    });
    list.push_back(weak_from_this());
    bool wasAbandoned = abandoned;
    abandoned = false;
    return wasAbandoned;
}

// ---- named objects -------------------------------------------------------------------------

struct NameTable {
    std::mutex lock;
    bool instanceRead = false;
    std::string instance;
    std::map<std::string, std::weak_ptr<HandleObject>> objects;
};

NameTable& Names() {
    static NameTable& t = *new NameTable;
    return t;
}

std::string InstanceLocked(NameTable& t) {
    if (!t.instanceRead) {
        const char* env = std::getenv("MORVANE_INSTANCE");
        t.instance = env ? env : "";
        t.instanceRead = true;
    }
    return t.instance;
}

std::string QualifiedName(NameTable& t, std::string_view name) {
    for (std::string_view prefix : {"Global\\", "Local\\"}) {
        if (name.substr(0, prefix.size()) == prefix)
            name.remove_prefix(prefix.size());
    }
    std::string key = InstanceLocked(t);
    key += '\\';
    key += name;
    return key;
}

bool NameTooLong(LPCSTR name) {
    if (name && std::strlen(name) >= static_cast<size_t>(MAX_PATH)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return true;
    }
    return false;
}

// Creates the object, or returns a new handle to the existing object of that name.
template <class T, class Make>
HANDLE CreateNamed(LPCSTR name, Make make, bool* existed = nullptr) {
    if (existed)
        *existed = false;
    if (!name || !*name) {
        HANDLE h = InsertHandle(make());
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    if (NameTooLong(name))
        return nullptr;
    NameTable& t = Names();
    std::lock_guard held(t.lock);
    std::string key = QualifiedName(t, name);
    auto it = t.objects.find(key);
    if (it != t.objects.end()) {
        if (auto found = it->second.lock()) {
            if (!std::dynamic_pointer_cast<T>(found)) {
                SetLastError(ERROR_INVALID_HANDLE);  // the name belongs to another kind of object
                return nullptr;
            }
            if (existed)
                *existed = true;
            HANDLE h = InsertHandle(std::move(found));
            SetLastError(ERROR_ALREADY_EXISTS);
            return h;
        }
    }
    std::shared_ptr<T> object = make();
    t.objects[key] = object;
    HANDLE h = InsertHandle(std::move(object));
    SetLastError(ERROR_SUCCESS);
    return h;
}

template <class T>
HANDLE OpenNamed(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (NameTooLong(name))
        return nullptr;
    NameTable& t = Names();
    std::lock_guard held(t.lock);
    auto it = t.objects.find(QualifiedName(t, name));
    std::shared_ptr<HandleObject> found = it == t.objects.end() ? nullptr : it->second.lock();
    if (!found) {
        if (it != t.objects.end())
            t.objects.erase(it);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!std::dynamic_pointer_cast<T>(found)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return InsertHandle(std::move(found));
}

template <class T>
std::shared_ptr<T> ObjectOf(HANDLE h) {
    auto object = LookupHandleAs<T>(h);
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

}  // namespace

std::string InstanceName() {
    std::lock_guard held(Names().lock);
    return InstanceLocked(Names());
}

void SetInstanceName(std::string_view instance) {
    std::lock_guard held(Names().lock);
    Names().instance = std::string(instance);
    Names().instanceRead = true;
}

}  // namespace win32

using namespace win32;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return CreateNamed<EventObject>(
        name, [&] { return std::make_shared<EventObject>(manualReset != 0, initialState != 0); });
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
    return OpenNamed<EventObject>(name);
}

BOOL SetEvent(HANDLE event) {
    auto e = ObjectOf<EventObject>(event);
    if (!e)
        return FALSE;
    std::lock_guard held(detail::TheDispatcher().lock);
    e->signalled = true;
    detail::NotifyChanged(static_cast<const HandleObject*>(e.get()));
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto e = ObjectOf<EventObject>(event);
    if (!e)
        return FALSE;
    std::lock_guard held(detail::TheDispatcher().lock);
    e->signalled = false;
    return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    bool existed = false;
    std::shared_ptr<MutexObject> made;
    HANDLE h = CreateNamed<MutexObject>(
        name,
        [&] {
            made = std::make_shared<MutexObject>();
            return made;
        },
        &existed);
    if (h && made && initialOwner) {
        // The initial owner applies only to a mutex this call created.
        DWORD error = GetLastError();
        WaitForSingleObject(h, 0);
        SetLastError(error);
    }
    return h;
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
    return OpenNamed<MutexObject>(name);
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto m = ObjectOf<MutexObject>(mutex);
    if (!m)
        return FALSE;
    std::lock_guard held(detail::TheDispatcher().lock);
    if (m->owner != GetCurrentThreadId()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--m->recursion == 0) {
        m->owner = 0;
        detail::NotifyChanged(static_cast<const HandleObject*>(m.get()));
    }
    return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateNamed<SemaphoreObject>(
        name, [&] { return std::make_shared<SemaphoreObject>(initialCount, maximumCount); });
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) {
    return OpenNamed<SemaphoreObject>(name);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
    auto s = ObjectOf<SemaphoreObject>(semaphore);
    if (!s)
        return FALSE;
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard held(detail::TheDispatcher().lock);
    if (releaseCount > s->maximum - s->count) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (previousCount)
        *previousCount = s->count;
    s->count += releaseCount;
    detail::NotifyChanged(static_cast<const HandleObject*>(s.get()));
    return TRUE;
}

// ---- waits ---------------------------------------------------------------------------------

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
    return WaitForMultipleObjects(1, &handle, FALSE, timeoutMs);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // On the stack: a task's wait after each message, and each turn of its awake poll, comes
    // here, and a wait allocates nothing.
    std::array<std::shared_ptr<HandleObject>, MAXIMUM_WAIT_OBJECTS> objects;
    std::array<const void*, MAXIMUM_WAIT_OBJECTS> keys;  // what the wait is woken by
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = LookupHandle(handles[i]);
        if (!objects[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        keys[i] = static_cast<const HandleObject*>(objects[i].get());
    }
    const DWORD tid = GetCurrentThreadId();
    auto& d = detail::TheDispatcher();
    std::unique_lock held(d.lock);
    const auto deadline = detail::DeadlineAfter(timeoutMs);
    for (;;) {
        if (!waitAll) {
            for (DWORD i = 0; i < count; ++i) {
                if (objects[i]->IsSignalled(tid)) {
                    bool abandoned = objects[i]->Acquire(tid);
                    return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
                }
            }
        } else {
            bool all = true;
            for (DWORD i = 0; i < count; ++i)
                all = all && objects[i]->IsSignalled(tid);
            if (all) {
                DWORD abandonedIndex = count;
                for (DWORD i = 0; i < count; ++i) {
                    if (objects[i]->Acquire(tid) && abandonedIndex == count)
                        abandonedIndex = i;
                }
                return abandonedIndex == count ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + abandonedIndex;
            }
        }
        if (timeoutMs == 0 || detail::DeadlinePassed(deadline))
            return WAIT_TIMEOUT;
        detail::WaitDispatcher(held, deadline, std::span<const void* const>(keys.data(), count));
    }
}

// ---- critical sections ---------------------------------------------------------------------

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&cs->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    cs->OwningThread = 0;
    cs->RecursionCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
    InitializeCriticalSection(cs);
    return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutex_destroy(&cs->mutex);
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutex_lock(&cs->mutex);
    cs->OwningThread = GetCurrentThreadId();
    ++cs->RecursionCount;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    if (pthread_mutex_trylock(&cs->mutex) != 0)
        return FALSE;
    cs->OwningThread = GetCurrentThreadId();
    ++cs->RecursionCount;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    if (--cs->RecursionCount == 0)
        cs->OwningThread = 0;
    pthread_mutex_unlock(&cs->mutex);
}

// ---- interlocked ---------------------------------------------------------------------------

LONG InterlockedIncrement(volatile LONG* value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedDecrement(volatile LONG* value) {
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchange(volatile LONG* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
