// A move-only owner of one COM interface reference, given back exactly once by whichever
// owner ends up holding it: the server's calls, the automation objects' sink tables and the
// tests all hold interface pointers through it instead of pairing AddRef and Release by hand.
#pragma once

#include <utility>

namespace com {

// An interface pointer with one reference of its own.
template <class T>
class ComRef {
  public:
    ComRef() = default;
    // Takes over a reference the caller already holds.
    static ComRef Adopt(T* p) {
        ComRef r;
        r.p_ = p;
        return r;
    }
    // Takes a new reference.
    static ComRef Retain(T* p) {
        if (p)
            p->AddRef();
        return Adopt(p);
    }
    ~ComRef() { Reset(); }
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    // Where a call that hands out a reference (QueryInterface, FindConnectionPoint...) puts
    // it, as void** for the calls that take one. A reference held before is let go first.
    T** Receive() {
        Reset();
        return &p_;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
    explicit operator bool() const { return p_ != nullptr; }
    void Reset() {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    // Gives the reference to the caller.
    T* Detach() { return std::exchange(p_, nullptr); }

  private:
    T* p_ = nullptr;
};

}  // namespace com
