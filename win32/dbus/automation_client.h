// A small synchronous client of the automation server, for tests, end-to-end tests and
// command-line use. Each client is one bus connection: the server sees it as one client, and
// closing it (or the process ending) releases what it created.
#pragma once

#include "win32/dbus/wire_value.h"
#include "win32/errors.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dbus {

struct CallReply {
    // Empty when the server answered; else the D-Bus error name (AccessDenied, UnknownObject,
    // InvalidArgs, ServiceUnknown, NoReply...).
    std::string error;
    // The method's HRESULT: from the return, or from a failure's error reply.
    HRESULT hr = E_FAIL;
    std::vector<WireValue> outs;  // the out arguments after the HRESULT; none on failure
    // A failure's error name ("com.kelvorn.Morvane.Error.InvalidArg") and message.
    std::string failureName;
    std::string failureText;

    bool Answered() const { return error.empty(); }
    // The HRESULT, or one that stands for the D-Bus error.
    HRESULT Result() const;
};

struct Signal {
    std::string path;
    std::string interfaceName;
    std::string member;
    std::vector<WireValue> args;
};

class AutomationClient {
  public:
    // Connects to `address` (empty: the session bus) and talks to `busName` (empty:
    // MorvaneBusName()). Null with `error` set when the bus cannot be reached.
    static std::unique_ptr<AutomationClient> Connect(const std::string& address = {},
                                                     const std::string& busName = {},
                                                     std::string* error = nullptr);
    ~AutomationClient();
    AutomationClient(const AutomationClient&) = delete;
    AutomationClient& operator=(const AutomationClient&) = delete;

    // Asks the factory by the bus name (which may start the server), or by `destination` when
    // given. On success outs[0] is the object's ObjectPath. Later calls go to the unique name of
    // the server that answered, so that they reach the same process.
    CallReply CreateInstance(const std::string& className, const std::string& destination = {});
    // `interfaceName` is the class's dual interface ("ISample").
    CallReply Call(const std::string& path, const std::string& interfaceName,
                   const std::string& method, const std::vector<WireValue>& args);
    CallReply Advise(const std::string& path);  // outs[0]: uint32_t cookie
    CallReply Unadvise(const std::string& path, uint32_t cookie);
    CallReply Release(const std::string& path);

    // Waits until a signal that `match` accepts arrives (every signal when `match` is empty),
    // at most `timeout`; earlier signals that did not match stay queued.
    std::optional<Signal> WaitSignal(std::chrono::milliseconds timeout,
                                     const std::function<bool(const Signal&)>& match = {});
    // Processes what has arrived so far and returns every queued signal.
    std::vector<Signal> TakeSignals();

    std::string UniqueName() const;
    std::string ServerUniqueName() const { return server_; }
    void SetCallTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  private:
    AutomationClient() = default;
    CallReply Invoke(const std::string& destination, const std::string& path,
                     const std::string& interfaceName, const std::string& method,
                     const std::vector<WireValue>& args);
    void WatchSignalsFrom(const std::string& sender);
    static int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error* error);

    sd_bus* bus_ = nullptr;
    sd_bus_slot* match_ = nullptr;
    std::string busName_;
    std::string server_;  // unique name of the server that answered
    std::vector<Signal> signals_;
    std::chrono::milliseconds timeout_{25000};
};

}  // namespace dbus
