#include "win32/dbus/hresult_error.h"

#include "win32/com/com_errors.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace dbus {

namespace {

struct NamedFailure {
    HRESULT hr;
    const char* name;
    const char* text;
};

constexpr NamedFailure kNamed[] = {
    {E_INVALIDARG, "InvalidArg", "invalid argument"},
    {E_FAIL, "Fail", "the operation failed"},
    {E_OUTOFMEMORY, "OutOfMemory", "out of memory"},
    {E_NOTIMPL, "NotImplemented", "not implemented"},
    {E_NOINTERFACE, "NoInterface", "no such interface"},
    {E_POINTER, "Pointer", "missing pointer"},
    {E_ABORT, "Abort", "aborted"},
    {E_UNEXPECTED, "Unexpected", "unexpected failure"},
    {E_ACCESSDENIED, "AccessDenied", "access denied"},
    {CO_E_NOT_SUPPORTED, "NotSupported", "not supported"},
    {CO_E_SERVER_STOPPING, "ServerStopping", "the server is stopping"},
    {CO_E_NOTINITIALIZED, "NotInitialized", "COM is not initialised"},
    {REGDB_E_CLASSNOTREG, "ClassNotRegistered", "no such class"},
    {CLASS_E_NOAGGREGATION, "NoAggregation", "aggregation is not supported"},
    {CONNECT_E_NOCONNECTION, "NoConnection", "no such event connection"},
    {CONNECT_E_ADVISELIMIT, "AdviseLimit", "as many event sinks as allowed; take one out first"},
    {CONNECT_E_CANNOTCONNECT, "CannotConnect", "the sink cannot be connected"},
    {RPC_E_DISCONNECTED, "Disconnected", "the client has gone"},
    {RPC_E_SERVERCALL_RETRYLATER, "RetryLater",
     "this client has as many calls waiting as one client may; retry when they are answered"},
    {HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA), "QuotaExceeded",
     "this client holds as many objects as one client may; release one first"},
    {DISP_E_TYPEMISMATCH, "TypeMismatch", "argument of the wrong type"},
    {DISP_E_MEMBERNOTFOUND, "MemberNotFound", "no such method"},
};

const NamedFailure* Find(HRESULT hr) {
    for (const NamedFailure& n : kNamed)
        if (n.hr == hr)
            return &n;
    return nullptr;
}

std::atomic<HresultTextSource> g_textSource{nullptr};

}  // namespace

void SetHresultTextSource(HresultTextSource source) {
    g_textSource = source;
}

std::string HresultErrorName(HRESULT hr) {
    const NamedFailure* n = Find(hr);
    return std::string(kErrorPrefix) + (n ? n->name : "HResult");
}

std::string HresultErrorMessage(HRESULT hr, const std::string& why) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(hr));
    if (!why.empty())
        return std::string(code) + ": " + why;
    const NamedFailure* n = Find(hr);
    const char* text = n ? n->text : nullptr;
    if (!text)
        if (HresultTextSource source = g_textSource.load())
            text = source(hr);
    return std::string(code) + ": " + (text ? text : "failed");
}

bool ParseHresultError(const std::string& name, const std::string& message, HRESULT* hr) {
    if (name.rfind(kErrorPrefix, 0) != 0 || message.size() < 10 || message[0] != '0' ||
        (message[1] != 'x' && message[1] != 'X'))
        return false;
    unsigned long value = 0;
    for (size_t i = 2; i < 10; ++i) {
        char c = message[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<unsigned long>(digit);
    }
    *hr = static_cast<HRESULT>(static_cast<uint32_t>(value));
    return true;
}

}  // namespace dbus
