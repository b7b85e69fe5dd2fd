// The delta-ordered timer list: each queued entry holds the ticks between the expiry of the
// entry in front of it and its own, so a tick touches only the first entry that is not due.
#include "stack/btu/btu.h"

void TimerList::InitEntry(TimerListEntry* entry) {
    entry->next = nullptr;
    entry->previous = nullptr;
    entry->ticks = BTU_TIMER_NOT_QUEUED;
}

void TimerList::Insert(TimerListEntry* entry) {
    if (entry->ticks < total_ticks_) {
        // Due before the last entry: an entry due at the same tick as a queued one goes in
        // front of it.
        TimerListEntry* at = first_;
        while (entry->ticks > at->ticks) {
            entry->ticks -= at->ticks;
            at = at->next;
        }
        entry->next = at;
        entry->previous = at->previous;
        if (at->previous != nullptr) {
            at->previous->next = entry;
        } else {
            first_ = entry;
        }
        at->previous = entry;
        at->ticks -= entry->ticks;
        return;
    }
    // Due with or after the last entry: append; one due at the same tick goes behind it.
    entry->next = nullptr;
    entry->previous = last_;
    if (last_ != nullptr) {
        last_->next = entry;
    } else {
        first_ = entry;
    }
    last_ = entry;
    uint32_t due = entry->ticks;
    entry->ticks = due - total_ticks_;
    total_ticks_ = due;
}

void TimerList::Remove(TimerListEntry* entry) {
    if (entry == nullptr || entry->ticks == BTU_TIMER_NOT_QUEUED || first_ == nullptr)
        return;
    if (entry == first_) {
        first_ = entry->next;
        if (first_ != nullptr) {
            first_->previous = nullptr;
            first_->ticks += entry->ticks;
        } else {
            last_ = nullptr;
            total_ticks_ = 0;
        }
    } else if (entry == last_) {
        last_ = entry->previous;
        last_->next = nullptr;
        total_ticks_ -= entry->ticks;
    } else if (entry->next != nullptr && entry->previous != nullptr &&
               entry->next->previous == entry && entry->previous->next == entry) {
        entry->next->ticks += entry->ticks;
        entry->next->previous = entry->previous;
        entry->previous->next = entry->next;
    } else {
        return;  // not linked into this list
    }
    InitEntry(entry);
}

uint32_t TimerList::Tick() {
    uint32_t due = 0;
    TimerListEntry* entry = first_;
    while (entry != nullptr && entry->ticks == 0) {
        ++due;
        entry = entry->next;
    }
    if (entry != nullptr && --entry->ticks == 0) {
        for (; entry != nullptr && entry->ticks == 0; entry = entry->next)
            ++due;
    }
    if (total_ticks_ != 0)
        --total_ticks_;
    return due;
}

void TimerList::Clear() {
    TimerListEntry* entry = first_;
    while (entry != nullptr) {
        TimerListEntry* next = entry->next;
        InitEntry(entry);
        entry = next;
    }
    first_ = nullptr;
    last_ = nullptr;
    total_ticks_ = 0;
}
