#include "automation/gap_sink_map.h"

#include "automation/event_fire.h"
#include "win32/dbus/call_context.h"

#include <vector>

GapSinkMap::~GapSinkMap() {
    for (auto& [key, sink] : entries_)
        sink->Release();
}

void GapSinkMap::Register(const std::string& client, LONG value, IDispatch* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, added] = entries_.emplace(Key{client, value}, sink);
    if (added)
        sink->AddRef();
}

void GapSinkMap::Unregister(const std::string& client, LONG value) {
    IDispatch* removed = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(Key{client, value});
        if (it == entries_.end())
            return;
        removed = it->second;
        entries_.erase(it);
    }
    removed->Release();
}

void GapSinkMap::RemoveClient(const std::string& client) {
    std::vector<IDispatch*> removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.lower_bound(Key{client, INT32_MIN});
             it != entries_.end() && it->first.first == client;) {
            removed.push_back(it->second);
            it = entries_.erase(it);
        }
    }
    for (IDispatch* sink : removed)
        sink->Release();
}

size_t GapSinkMap::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void GapSinkMap::Fire(DISPID id, const EventArgs& args) {
    std::vector<std::pair<Key, IDispatch*>> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held.reserve(entries_.size());
        for (auto& [key, sink] : entries_) {
            sink->AddRef();
            held.emplace_back(key, sink);
        }
    }
    for (auto& [key, sink] : held) {
        LONG ignored = 0;
        if (InvokeSink(sink, id, args.data(), args.size(), &ignored) != S_OK) {
            bool dropped = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = entries_.find(key);
                if (it != entries_.end() && it->second == sink) {
                    entries_.erase(it);
                    dropped = true;
                }
            }
            if (dropped)
                sink->Release();
        }
        sink->Release();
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
