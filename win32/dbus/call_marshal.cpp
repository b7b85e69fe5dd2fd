#include "win32/dbus/call_marshal.h"

#include "win32/com/bstr.h"
#include "win32/dbus/server_core.h"

#include <cstring>

namespace dbus {

namespace {
constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;
}  // namespace

const char* InSignature(com::ArgKind k) {
    switch (k) {
        case com::ArgKind::Bytes:
        case com::ArgKind::InOutBytes:
            return "ay";
        case com::ArgKind::Long:
            return "i";
        case com::ArgKind::Short:
            return "n";
        case com::ArgKind::Byte:
            return "y";
        case com::ArgKind::Bool:
            return "b";
        case com::ArgKind::Str:
            return "s";
        default:
            return "";
    }
}

const char* OutSignature(com::ArgKind k) {
    switch (k) {
        case com::ArgKind::OutLong:
            return "i";
        case com::ArgKind::OutBytes:
        case com::ArgKind::InOutBytes:
            return "ay";
        default:
            return "";
    }
}

const char* EventSignature(com::EventArgKind k) {
    switch (k) {
        case com::EventArgKind::Bytes:
            return "ay";
        case com::EventArgKind::I4:
            return "i";
        case com::EventArgKind::I2:
            return "n";
        case com::EventArgKind::Bool:
            return "b";
        case com::EventArgKind::Bstr:
            return "s";
    }
    return "";
}

SAFEARRAY* MakeByteArray(const Bytes& b) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(b.size()));
    if (a && !b.empty())
        std::memcpy(a->pvData, b.data(), b.size());
    return a;
}

bool ReadByteArray(const VARIANT& v, Bytes* bytes) {
    if (v.vt != kByteArray || !v.parray || SafeArrayGetDim(v.parray) != 1)
        return false;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    int64_t n = int64_t{hi} - lo + 1;
    auto* data = static_cast<const uint8_t*>(v.parray->pvData);
    *bytes = n > 0 ? Bytes(data, data + n) : Bytes{};
    return true;
}

HRESULT CheckArrayLengths(const com::MethodDesc& method, const std::vector<WireValue>& ins,
                          std::string* why) {
    size_t in = 0;
    for (size_t i = 0; i < method.args.size(); ++i) {
        const com::ArgDesc& a = method.args[i];
        if (!*InSignature(a.kind))
            continue;
        std::string name =
            i < method.argNames.size() ? method.argNames[i] : "argument " + std::to_string(i + 1);
        if (in >= ins.size()) {
            *why = name + ": missing";
            return E_INVALIDARG;
        }
        const WireValue& v = ins[in++];
        if (std::holds_alternative<Bytes>(v) && std::get<Bytes>(v).size() < a.minBytes) {
            *why = name + ": " + std::to_string(std::get<Bytes>(v).size()) + " bytes, " +
                   std::to_string(a.minBytes) + " expected";
            return E_INVALIDARG;
        }
    }
    return S_OK;
}

CallArguments::CallArguments(const com::MethodDesc& method)
    : method_(method),
      args_(method.args.size()),
      outVars_(method.args.size()),
      outLongs_(method.args.size(), 0) {
    for (size_t i = 0; i < args_.size(); ++i) {
        VariantInit(&args_[i]);
        VariantInit(&outVars_[i]);
    }
}

CallArguments::~CallArguments() {
    for (size_t i = 0; i < args_.size(); ++i) {
        if (!(args_[i].vt & VT_BYREF))
            VariantClear(&args_[i]);
        VariantClear(&outVars_[i]);
    }
}

HRESULT CallArguments::Fill(const std::vector<WireValue>& ins, const CallInfo& info) {
    HRESULT hr = S_OK;
    size_t in = 0;
    for (size_t i = 0; i < args_.size(); ++i) {
        VARIANT& v = args_[i];
        switch (method_.args[i].kind) {
            case com::ArgKind::Bytes:
                v.vt = kByteArray;
                v.parray = MakeByteArray(std::get<Bytes>(ins[in++]));
                if (!v.parray)
                    hr = E_OUTOFMEMORY;
                break;
            case com::ArgKind::Long:
                v.vt = VT_I4;
                v.lVal = std::get<int32_t>(ins[in++]);
                break;
            case com::ArgKind::Short:
                v.vt = VT_I2;
                v.iVal = std::get<int16_t>(ins[in++]);
                break;
            case com::ArgKind::Byte:
                v.vt = VT_UI1;
                v.bVal = std::get<uint8_t>(ins[in++]);
                break;
            case com::ArgKind::Bool:
                v.vt = VT_BOOL;
                v.boolVal = std::get<bool>(ins[in++]) ? VARIANT_TRUE : VARIANT_FALSE;
                break;
            case com::ArgKind::Str: {
                // "" stands for a null BSTR: clients cannot send one otherwise.
                const std::string& s = std::get<std::string>(ins[in++]);
                v.vt = VT_BSTR;
                v.bstrVal = s.empty() ? nullptr : com::BstrFromUtf8(s);
                if (!s.empty() && !v.bstrVal)
                    hr = E_OUTOFMEMORY;
                break;
            }
            case com::ArgKind::OutLong:
                v.vt = VT_BYREF | VT_I4;
                v.plVal = &outLongs_[i];
                break;
            case com::ArgKind::OutBytes:
                v.vt = VT_BYREF | VT_VARIANT;
                v.pvarVal = &outVars_[i];
                break;
            case com::ArgKind::InOutBytes:
                outVars_[i].vt = kByteArray;
                outVars_[i].parray = MakeByteArray(std::get<Bytes>(ins[in++]));
                if (!outVars_[i].parray)
                    hr = E_OUTOFMEMORY;
                v.vt = VT_BYREF | VT_VARIANT;
                v.pvarVal = &outVars_[i];
                break;
            case com::ArgKind::CallerSink:
                v.vt = VT_DISPATCH;
                if (info.client)
                    v.pdispVal = CreateRemoteSink(info.core, info.client, info.path, info.desc,
                                                  info.interfaceName);
                else
                    hr = RPC_E_DISCONNECTED;
                break;
        }
    }
    return hr;
}

std::vector<WireValue> CallArguments::Outs() const {
    std::vector<WireValue> outs;
    for (size_t i = 0; i < args_.size(); ++i) {
        switch (method_.args[i].kind) {
            case com::ArgKind::OutLong:
                outs.emplace_back(int32_t{outLongs_[i]});
                break;
            case com::ArgKind::OutBytes:
            case com::ArgKind::InOutBytes: {
                Bytes bytes;
                ReadByteArray(outVars_[i], &bytes);
                outs.emplace_back(std::move(bytes));
                break;
            }
            default:
                break;
        }
    }
    return outs;
}

}  // namespace dbus
