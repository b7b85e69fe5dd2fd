// Move-only owners of the references the server passes between the bus thread and the worker
// lanes: a bus message kept until its reply is sent, and an interface pointer kept for a call.
// Each reference is given back exactly once, by whichever owner ends up holding it.
#pragma once

#include <systemd/sd-bus.h>

#include <utility>

namespace dbus {

class MessageRef {
  public:
    MessageRef() = default;
    // Takes a new reference on `m`.
    explicit MessageRef(sd_bus_message* m) : m_(sd_bus_message_ref(m)) {}
    ~MessageRef() { sd_bus_message_unref(m_); }
    MessageRef(MessageRef&& other) noexcept : m_(std::exchange(other.m_, nullptr)) {}
    MessageRef& operator=(MessageRef&& other) noexcept {
        std::swap(m_, other.m_);
        return *this;
    }
    MessageRef(const MessageRef&) = delete;
    MessageRef& operator=(const MessageRef&) = delete;

    sd_bus_message* get() const { return m_; }
    // Where an sd-bus call that makes a message puts it: the holder owns the reference that
    // call gives. A message held before is let go first.
    sd_bus_message** Receive() {
        m_ = sd_bus_message_unref(m_);
        return &m_;
    }

  private:
    sd_bus_message* m_ = nullptr;
};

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

}  // namespace dbus
