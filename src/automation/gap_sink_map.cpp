#include "automation/gap_sink_map.h"

#include "automation/event_fire.h"
#include "win32/com/com_errors.h"
#include "win32/dbus/call_context.h"

#include <iterator>
#include <vector>

using SinkRef = com::ComRef<IDispatch>;

HRESULT GapSinkMap::Register(const std::string& client, LONG value, IDispatch* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.count(Key{client, value}))
        return S_OK;
    auto first = entries_.lower_bound(Key{client, INT32_MIN});
    auto end = entries_.upper_bound(Key{client, INT32_MAX});
    if (static_cast<size_t>(std::distance(first, end)) >= kMaxPerClient)
        return CONNECT_E_ADVISELIMIT;
    entries_.emplace(Key{client, value}, SinkRef::Retain(sink));
    return S_OK;
}

void GapSinkMap::Unregister(const std::string& client, LONG value) {
    SinkRef removed;  // released after the lock
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(Key{client, value});
        if (it == entries_.end())
            return;
        removed = std::move(it->second);
        entries_.erase(it);
    }
}

void GapSinkMap::RemoveClient(const std::string& client) {
    std::vector<SinkRef> removed;  // released after the lock
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.lower_bound(Key{client, INT32_MIN});
             it != entries_.end() && it->first.first == client;) {
            removed.push_back(std::move(it->second));
            it = entries_.erase(it);
        }
    }
}

size_t GapSinkMap::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void GapSinkMap::Fire(DISPID id, const EventArgs& args) {
    std::vector<std::pair<Key, SinkRef>> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held.reserve(entries_.size());
        for (auto& [key, sink] : entries_)
            held.emplace_back(key, SinkRef::Retain(sink.get()));
    }
    for (auto& [key, sink] : held) {
        LONG ignored = 0;
        if (InvokeSink(sink.get(), id, args.data(), args.size(), &ignored) == S_OK)
            continue;
        SinkRef dropped;  // released after the lock
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end() && it->second.get() == sink.get()) {
            dropped = std::move(it->second);
            entries_.erase(it);
        }
    }
}

GapSinkMap& GapSinks() {
    // Never destroyed: callbacks may still fire while statics go at exit.
    static GapSinkMap* map = [] {
        auto* created = new GapSinkMap;
        dbus::AddClientGoneObserver(
            [created](const std::string& client) { created->RemoveClient(client); });
        return created;
    }();
    return *map;
}
