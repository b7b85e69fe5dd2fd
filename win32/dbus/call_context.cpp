#include "win32/dbus/call_context.h"

#include "win32/dbus/server_core.h"

#include <mutex>
#include <vector>

namespace dbus {

namespace {
thread_local const CallInfo* current = nullptr;

std::mutex& ObserverLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<std::function<void(const std::string&)>>& Observers() {
    static auto* observers = new std::vector<std::function<void(const std::string&)>>;
    return *observers;
}
}  // namespace

CallScope::CallScope(const CallInfo* info) : previous_(current) {
    current = info;
}
CallScope::~CallScope() {
    current = previous_;
}

std::string CallerName() {
    return current && current->client ? current->client->name : "";
}
std::string CallerObjectPath() {
    return current ? current->path : "";
}
bool CallMayWait() {
    return !current || current->mayWait;
}

HRESULT CreateCallerSink(IDispatch** sink) {
    if (!sink)
        return E_POINTER;
    *sink = nullptr;
    if (!current || !current->client || !current->desc)
        return E_UNEXPECTED;
    *sink = CreateRemoteSink(current->core, current->client, current->path, current->desc,
                             current->interfaceName);
    return S_OK;
}

void AddClientGoneObserver(std::function<void(const std::string& client)> observer) {
    std::lock_guard<std::mutex> lock(ObserverLock());
    Observers().push_back(std::move(observer));
}

void NotifyClientGone(const std::string& client) {
    std::vector<std::function<void(const std::string&)>> observers;
    {
        std::lock_guard<std::mutex> lock(ObserverLock());
        observers = Observers();
    }
    for (auto& observer : observers)
        observer(client);
}

}  // namespace dbus
