#include "common/comif_lock.h"

#include <utility>
#include <vector>

namespace {
thread_local int t_depth = 0;
thread_local std::vector<std::function<void()>> t_deferred;

void RunDeferred() {
    while (!t_deferred.empty() && t_depth == 0) {
        std::vector<std::function<void()>> calls;
        calls.swap(t_deferred);
        for (auto& call : calls)
            call();
    }
}
}  // namespace

CRITICAL_SECTION* ComIfCriticalSection() {
    static CRITICAL_SECTION* section = [] {
        auto* cs = new CRITICAL_SECTION;
        InitializeCriticalSection(cs);
        return cs;
    }();
    return section;
}

void EnterComIfLock() {
    EnterCriticalSection(ComIfCriticalSection());
    ++t_depth;
}

void LeaveComIfLock() {
    --t_depth;
    LeaveCriticalSection(ComIfCriticalSection());
    if (t_depth == 0)
        RunDeferred();
}

CBtComIfLock::CBtComIfLock() {
    EnterComIfLock();
}

CBtComIfLock::~CBtComIfLock() {
    LeaveComIfLock();
}

void CallAfterComIfLock(std::function<void()> call) {
    if (t_depth == 0) {
        call();
        return;
    }
    t_deferred.push_back(std::move(call));
}

bool HoldsComIfLock() {
    return t_depth > 0;
}
