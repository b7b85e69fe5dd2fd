// The arguments of one event as a static callback builds them from the native values it was
// handed: byte arrays (address 6, class 3, name 248, UUID 16, records), SHORT, LONG and BOOL
// values and strings.
// The arguments are kept in declaration order and cleared when the builder goes.
#pragma once

#include "automation/byte_arrays.h"
#include "platform/trace.h"

#include "win32/com/com.h"

#include <cstddef>
#include <vector>

class EventArgs {
  public:
    EventArgs() = default;
    ~EventArgs();
    EventArgs(const EventArgs&) = delete;
    EventArgs& operator=(const EventArgs&) = delete;

    // `count` bytes from `data` (zeros when `data` is null); raises OleException.
    EventArgs& Bytes(const void* data, size_t count);
    // A text field of `field` bytes: the text up to its NUL (at most field - 1 bytes), zeros
    // after it. The caller's buffer is never read past that, whatever its size.
    EventArgs& TextField(const char* text, size_t field);
    EventArgs& I2(SHORT value);
    EventArgs& I4(LONG value);
    EventArgs& Bool(bool value);
    // A BSTR of the wide text: null for a null text, empty for an empty one; raises
    // OleException(E_OUTOFMEMORY).
    EventArgs& Bstr(const WCHAR* text);
    EventArgs& Bstr(const WCHAR* text, size_t length);

    // Address 6, class 3 and name 248: the peer as most events carry it.
    EventArgs& Peer(const BYTE* addr, const BYTE* devClass, const char* name);

    const VARIANT* data() const { return args_.data(); }
    size_t size() const { return args_.size(); }

  private:
    static constexpr size_t kUsualCount = 8;
    VARIANT& Next();
    std::vector<VARIANT> args_;
};

void LogEventNotBuilt(const char* source, const char* event);

// Runs `build(args)`; false, with a log line, when an argument could not be built (the packers
// raise OleException). A callback then raises nothing: its caller in the stack or the manager
// expects it to return.
template <class Build>
bool BuildEventArgs(EventArgs& args, const char* source, const char* event, Build&& build) {
    try {
        build(args);
        return true;
    } catch (const OleException&) {
        // A packer could not build an argument: the line below says which event.
    } catch (...) {
        BtTraceCaughtException(source);
    }
    LogEventNotBuilt(source, event);
    return false;
}
