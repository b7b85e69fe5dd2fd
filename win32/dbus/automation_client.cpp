#include "win32/dbus/automation_client.h"

#include "win32/com/com_errors.h"
#include "win32/dbus/bus_connection.h"
#include "win32/dbus/bus_names.h"
#include "win32/dbus/hresult_error.h"

#include <cstring>

namespace dbus {

HRESULT CallReply::Result() const {
    if (error.empty())
        return hr;
    if (error == "org.freedesktop.DBus.Error.AccessDenied")
        return E_ACCESSDENIED;
    if (error == "org.freedesktop.DBus.Error.InvalidArgs")
        return E_INVALIDARG;
    if (error == "org.freedesktop.DBus.Error.UnknownObject" ||
        error == "org.freedesktop.DBus.Error.UnknownMethod")
        return RPC_E_DISCONNECTED;
    return CO_E_SERVER_STOPPING;  // no server under the name, or it did not answer
}

std::unique_ptr<AutomationClient> AutomationClient::Connect(const std::string& address,
                                                            const std::string& busName,
                                                            std::string* error) {
    std::unique_ptr<AutomationClient> client(new AutomationClient);
    int r = OpenBus(address.empty() ? ResolveAddress({}) : address, &client->bus_);
    if (r < 0) {
        if (error)
            *error = std::strerror(-r);
        return nullptr;
    }
    client->busName_ = busName.empty() ? MorvaneBusName() : busName;
    return client;
}

AutomationClient::~AutomationClient() {
    sd_bus_slot_unref(match_);
    sd_bus_flush_close_unref(bus_);
}

std::string AutomationClient::UniqueName() const {
    const char* name = nullptr;
    return sd_bus_get_unique_name(bus_, &name) >= 0 && name ? name : "";
}

CallReply AutomationClient::Invoke(const std::string& destination, const std::string& path,
                                   const std::string& interfaceName, const std::string& method,
                                   const std::vector<WireValue>& args) {
    CallReply out;
    sd_bus_message* m = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus_, &m, destination.c_str(), path.c_str(),
                                           interfaceName.c_str(), method.c_str());
    if (r >= 0)
        r = AppendAll(m, args);
    if (r >= 0)
        r = sd_bus_call(bus_, m, std::chrono::microseconds(timeout_).count(), &error, &reply);
    HRESULT failure = S_OK;
    if (r < 0 && error.name && error.message &&
        ParseHresultError(error.name, error.message, &failure)) {
        out.hr = failure;
        out.failureName = error.name;
        out.failureText = error.message;
    } else if (r < 0) {
        out.error = error.name ? error.name : std::string("errno:") + std::strerror(-r);
    } else {
        std::vector<WireValue> values;
        if (ReadAll(reply, &values) < 0 || values.empty() ||
            !std::holds_alternative<int32_t>(values[0])) {
            out.error = "org.freedesktop.DBus.Error.InvalidSignature";
        } else {
            out.hr = std::get<int32_t>(values[0]);
            out.outs.assign(values.begin() + 1, values.end());
            const char* sender = sd_bus_message_get_sender(reply);
            if (sender && server_ != sender)
                WatchSignalsFrom(sender);
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    return out;
}

void AutomationClient::WatchSignalsFrom(const std::string& sender) {
    server_ = sender;
    match_ = sd_bus_slot_unref(match_);
    std::string rule = "type='signal',sender='" + sender + "'";
    sd_bus_add_match(bus_, &match_, rule.c_str(), &AutomationClient::OnSignal, this);
}

int AutomationClient::OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<AutomationClient*>(userdata);
    Signal s;
    s.path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
    s.interfaceName = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
    s.member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
    if (ReadAll(m, &s.args) >= 0)
        self->signals_.push_back(std::move(s));
    return 0;
}

CallReply AutomationClient::CreateInstance(const std::string& className,
                                           const std::string& destination) {
    return Invoke(destination.empty() ? busName_ : destination, kRootPath, kFactoryInterface,
                  "CreateInstance", {className});
}

CallReply AutomationClient::Call(const std::string& path, const std::string& interfaceName,
                                 const std::string& method, const std::vector<WireValue>& args) {
    return Invoke(server_.empty() ? busName_ : server_, path, ClassInterface(interfaceName), method,
                  args);
}

CallReply AutomationClient::Advise(const std::string& path) {
    return Invoke(server_.empty() ? busName_ : server_, path, kObjectInterface, "Advise", {});
}

CallReply AutomationClient::Unadvise(const std::string& path, uint32_t cookie) {
    return Invoke(server_.empty() ? busName_ : server_, path, kObjectInterface, "Unadvise",
                  {cookie});
}

CallReply AutomationClient::Release(const std::string& path) {
    return Invoke(server_.empty() ? busName_ : server_, path, kObjectInterface, "Release", {});
}

std::vector<Signal> AutomationClient::TakeSignals() {
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    std::vector<Signal> out;
    out.swap(signals_);
    return out;
}

std::optional<Signal> AutomationClient::WaitSignal(
    std::chrono::milliseconds timeout, const std::function<bool(const Signal&)>& match) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Signals already looked at did not match and do not change: only those queued since are
    // checked, so that a long queue of others costs one look each, not one per message read.
    size_t checked = 0;
    for (;;) {
        for (; checked < signals_.size(); ++checked) {
            if (!match || match(signals_[checked])) {
                Signal s = std::move(signals_[checked]);
                signals_.erase(signals_.begin() + static_cast<std::ptrdiff_t>(checked));
                return s;
            }
        }
        int r = sd_bus_process(bus_, nullptr);
        if (r < 0)
            return std::nullopt;
        if (r > 0)
            continue;
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return std::nullopt;
        sd_bus_wait(bus_, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
    }
}

}  // namespace dbus
