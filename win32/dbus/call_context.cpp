#include "win32/dbus/call_context.h"

#include "win32/dbus/server_core.h"

namespace dbus {

namespace {
thread_local const CallInfo* current = nullptr;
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

}  // namespace dbus
