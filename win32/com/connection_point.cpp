#include "win32/com/connection_point.h"

namespace com {

ConnectionPoint::ConnectionPoint(IUnknown* owner, IConnectionPointContainer* container,
                                 const IID& iid)
    : owner_(owner), container_(container), iid_(iid) {}

ConnectionPoint::~ConnectionPoint() {
    UnadviseAll();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_IConnectionPoint)
        return E_NOINTERFACE;
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid)
        return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (!container)
        return E_POINTER;
    *container = container_;
    container_->AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!sink || !cookie)
        return E_POINTER;
    *cookie = 0;
    void* itf = nullptr;
    if (FAILED(sink->QueryInterface(iid_, &itf)) || !itf)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<std::mutex> lock(mutex_);
    if (nextCookie_ == 0) {  // 2^32 - 1 cookies handed out; refuse rather than reuse
        static_cast<IDispatch*>(itf)->Release();
        return CONNECT_E_ADVISELIMIT;
    }
    Slot slot{static_cast<IDispatch*>(itf), nextCookie_++};
    for (Slot& s : slots_) {
        if (!s.sink) {
            s = slot;
            *cookie = slot.cookie;
            return S_OK;
        }
    }
    slots_.push_back(slot);
    *cookie = slot.cookie;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
    IDispatch* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Slot& s : slots_) {
            if (s.sink && s.cookie == cookie) {
                sink = s.sink;
                s = Slot{};
                break;
            }
        }
    }
    if (!sink)
        return CONNECT_E_NOCONNECTION;
    sink->Release();  // outside the lock: a sink's release may call back into the object
    return S_OK;
}

size_t ConnectionPoint::SlotCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_.size();
}

IDispatch* ConnectionPoint::SinkAt(size_t slot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slot >= slots_.size() || !slots_[slot].sink)
        return nullptr;
    slots_[slot].sink->AddRef();
    return slots_[slot].sink;
}

void ConnectionPoint::DropSlot(size_t slot, IDispatch* sink) {
    IDispatch* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (slot < slots_.size() && slots_[slot].sink == sink && sink) {
            dropped = sink;
            slots_[slot] = Slot{};
        }
    }
    if (dropped)
        dropped->Release();
}

size_t ConnectionPoint::SinkCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const Slot& s : slots_)
        n += s.sink != nullptr;
    return n;
}

void ConnectionPoint::UnadviseAll() {
    std::vector<Slot> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old.swap(slots_);
    }
    for (Slot& s : old)
        if (s.sink)
            s.sink->Release();
}

}  // namespace com
