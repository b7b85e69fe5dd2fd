// The discovery object's sink map: every sink that a client registered by value with
// IBTGAPApi::RegisterSink, shared by all discovery objects of the process. Entries are keyed by
// the client (its unique bus name) and the value it gave, so that one client can neither
// replace nor remove another's, and each entry is a sink addressed to its own client only: an
// event reaches every registered client once per entry, and no client sees another's. Entries
// outlive the object they were registered through; they go with UnregisterSink, with a failed
// delivery, or when their client leaves the bus. The map holds a reference on each sink.
#pragma once

#include "automation/event_args.h"
#include "win32/com/com.h"
#include "win32/com/com_ref.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

class GapSinkMap {
  public:
    GapSinkMap() = default;
    ~GapSinkMap() = default;
    GapSinkMap(const GapSinkMap&) = delete;
    GapSinkMap& operator=(const GapSinkMap&) = delete;

    // At most this many entries per client, so that one client cannot make every event cost
    // the others a flood of deliveries.
    static constexpr size_t kMaxPerClient = 64;

    // Adds the entry; an entry already there for (client, value) stays as it is (S_OK).
    // CONNECT_E_ADVISELIMIT, and nothing added, when the client already has kMaxPerClient.
    HRESULT Register(const std::string& client, LONG value, IDispatch* sink);
    // Removes the entry; nothing when there is none.
    void Unregister(const std::string& client, LONG value);
    // Removes every entry of the client.
    void RemoveClient(const std::string& client);
    size_t Count() const;

    // Invokes every entry's sink with the event, outside the map's lock; an entry whose
    // Invoke fails is removed (unless it was replaced meanwhile).
    void Fire(DISPID id, const EventArgs& args);

  private:
    using Key = std::pair<std::string, LONG>;
    mutable std::mutex mutex_;
    std::map<Key, com::ComRef<IDispatch>> entries_;
};

// The process's one map. Its entries are dropped when their clients leave the bus.
GapSinkMap& GapSinks();
