// One connection point of a server object: the dynamic array of advised sinks of one outgoing
// dispinterface. Slots keep their position; an unadvised or dropped sink leaves an empty slot
// that a later Advise may reuse with a new cookie.
//
// An event proxy sends an event by reading SlotCount() once, then for each slot from the last
// to the first taking SinkAt(slot) (a held reference, null for an empty slot), calling
// IDispatch::Invoke outside any lock, and DropSlot(slot, sink) when Invoke failed.
#pragma once

#include "win32/com/interfaces.h"

#include <mutex>
#include <vector>

namespace com {

class ConnectionPoint final : public IConnectionPoint {
  public:
    // `owner` is the object that embeds the point (its container): the point's references are
    // the owner's.
    ConnectionPoint(IUnknown* owner, IConnectionPointContainer* container, const IID& iid);
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID riid, void** out) override;
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    // Takes a reference on the sink's interface of this point's IID; a sink without that
    // interface gets CONNECT_E_CANNOTCONNECT. Cookies start at 1 and are never reused.
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    // CONNECT_E_NOCONNECTION for a cookie that is not advised.
    HRESULT Unadvise(DWORD cookie) override;

    const IID& Iid() const { return iid_; }
    size_t SlotCount() const;
    IDispatch* SinkAt(size_t slot) const;  // AddRef'd; null for an empty or missing slot
    // Empties the slot if it still holds `sink` (a concurrent Unadvise may have emptied it).
    void DropSlot(size_t slot, IDispatch* sink);
    size_t SinkCount() const;  // occupied slots
    void UnadviseAll();

  private:
    struct Slot {
        IDispatch* sink = nullptr;
        DWORD cookie = 0;
    };

    IUnknown* owner_;
    IConnectionPointContainer* container_;
    IID iid_;
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    DWORD nextCookie_ = 1;
};

}  // namespace com
