// The out-of-process automation server on D-Bus.
//
// Each served class (a com::ClassDesc) becomes a D-Bus interface "com.kelvorn.Morvane.<Itf>"
// with one method per automation method and one signal per event. A factory at
// /com/kelvorn/Morvane (interface com.kelvorn.Morvane.Factory) creates objects through the
// class objects registered with CoRegisterClassObject:
//     CreateInstance(s class) -> (i hresult, o path)
// Every live object has its own path /com/kelvorn/Morvane/<class>/<n>, with the class's
// interface and com.kelvorn.Morvane.Object:
//     Advise() -> (i hresult, u cookie)    Unadvise(u cookie) -> (i hresult)    Release() -> (i)
// A method reply carries the HRESULT first, then every out argument, also on failure. An event
// raised on a client's sink is a signal on the object's path addressed to that client only.
//
// Only callers with this process's user id are served (others get AccessDenied); a client can
// use only objects it created (others get UnknownObject). A client that leaves the bus releases
// everything it held. The bus name is owned while any registered class object is active: it is
// released by CoSuspendClassObjects and taken back by CoResumeClassObjects.
#pragma once

#include "win32/com/class_desc.h"
#include "win32/dbus/wire_value.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dbus {

class ServerCore;

// A method of the server process itself rather than of an automation object (for the host: its
// stop request and external applications' reports). It runs on a worker of the free lane; the
// HRESULT and the out values make the reply, as for automation methods. Only callers of the
// server's own user reach it.
struct ControlMethod {
    std::string name;
    std::string in;                     // D-Bus signature of the arguments
    std::string out;                    // of the out values after the HRESULT
    std::vector<std::string> argNames;  // in arguments then out values, for introspection
    std::function<HRESULT(const std::vector<WireValue>& ins, std::vector<WireValue>* outs)> run;
};

// What one client may hold or have waiting at once. A call beyond a bound fails with a named
// error (objects: QuotaExceeded, event subscriptions: AdviseLimit, waiting calls: RetryLater)
// and changes nothing; the client's other calls, and every other client, go on.
struct ClientLimits {
    size_t objects = 256;        // references from CreateInstance not yet released
    size_t subscriptions = 256;  // Advise cookies not yet taken out
    size_t queuedCalls = 64;     // method calls taken and not yet run
};

struct ServerOptions {
    std::string address;       // empty: the activating bus, else the session bus
    std::string busName;       // empty: MorvaneBusName()
    unsigned freeThreads = 2;  // threads of the free lane
    ClientLimits limits;
    // Runs on the bus thread when the connection to the bus is lost.
    std::function<void()> onDisconnected;
    // Runs on the bus thread when the bus refuses the server its name (another process owns
    // it): the server then serves nobody, and its process should end.
    std::function<void()> onNameRefused;
};

class AutomationServer {
  public:
    explicit AutomationServer(ServerOptions options = {});
    ~AutomationServer();  // Stop()
    AutomationServer(const AutomationServer&) = delete;
    AutomationServer& operator=(const AutomationServer&) = delete;

    // Before Start. `desc` must outlive the server.
    void Serve(const com::ClassDesc& desc);
    // Before Start: `methods` at `path` under the D-Bus interface `interfaceName`.
    void ServeControl(std::string path, std::string interfaceName,
                      std::vector<ControlMethod> methods);
    // Connects, exports the factory and the class interfaces, starts the threads, and owns the
    // bus name if a class object is active. S_OK, or an HRESULT_FROM_WIN32 of the errno.
    HRESULT Start();
    // Stops taking calls, finishes those running, releases every object clients held and
    // the bus name, and closes the connection.
    void Stop();

    bool OwnsName() const;
    std::string BusName() const;
    std::string UniqueName() const;
    size_t LiveObjectCount() const;  // exported objects

  private:
    std::shared_ptr<ServerCore> core_;
};

}  // namespace dbus
