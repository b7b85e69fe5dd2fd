// Move-only owners of the references the server passes between the bus thread and the worker
// lanes: a bus message kept until its reply is sent, and (com::ComRef) an interface pointer
// kept for a call.
// Each reference is given back exactly once, by whichever owner ends up holding it.
#pragma once

#include "win32/com/com_ref.h"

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

// Interface pointers are held by the one owner of the COM layer.
using com::ComRef;

}  // namespace dbus
