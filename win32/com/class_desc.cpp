#include "win32/com/class_desc.h"

#include <cctype>

namespace com {

const MethodDesc* ClassDesc::FindMethod(std::string_view wanted) const {
    for (const MethodDesc& m : methods)
        if (m.name == wanted)
            return &m;
    return nullptr;
}

const EventDesc* ClassDesc::FindEvent(DISPID dispid) const {
    for (const EventDesc& e : events)
        if (e.dispid == dispid)
            return &e;
    return nullptr;
}

namespace {

constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;

// Elements of a one-dimensional byte array, or -1 when `v` holds none.
int64_t ByteCount(const VARIANT& v) {
    if (v.vt != kByteArray || !v.parray || SafeArrayGetDim(v.parray) != 1)
        return -1;
    LONG lo = 0, hi = -1;
    if (FAILED(SafeArrayGetLBound(v.parray, 1, &lo)) ||
        FAILED(SafeArrayGetUBound(v.parray, 1, &hi)))
        return -1;
    return int64_t{hi} - lo + 1;
}

HRESULT CheckOne(const ArgDesc& a, const VARIANT& v) {
    switch (a.kind) {
        case ArgKind::Bytes: {
            int64_t n = ByteCount(v);
            if (n < 0)
                return DISP_E_TYPEMISMATCH;
            return n < a.minBytes ? E_INVALIDARG : S_OK;
        }
        case ArgKind::Long:
            return v.vt == VT_I4 ? S_OK : DISP_E_TYPEMISMATCH;
        case ArgKind::Short:
            return v.vt == VT_I2 ? S_OK : DISP_E_TYPEMISMATCH;
        case ArgKind::Byte:
            return v.vt == VT_UI1 ? S_OK : DISP_E_TYPEMISMATCH;
        case ArgKind::Bool:
            return v.vt == VT_BOOL ? S_OK : DISP_E_TYPEMISMATCH;
        case ArgKind::Str:
            return v.vt == VT_BSTR ? S_OK : DISP_E_TYPEMISMATCH;
        case ArgKind::OutLong:
            return v.vt == (VT_BYREF | VT_I4) && v.plVal ? S_OK : DISP_E_TYPEMISMATCH;
        case ArgKind::OutBytes:
            return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? S_OK : DISP_E_TYPEMISMATCH;
        case ArgKind::InOutBytes: {
            if (v.vt != (VT_BYREF | VT_VARIANT) || !v.pvarVal)
                return DISP_E_TYPEMISMATCH;
            int64_t n = ByteCount(*v.pvarVal);
            if (n < 0)
                return DISP_E_TYPEMISMATCH;
            return n < a.minBytes ? E_INVALIDARG : S_OK;
        }
        case ArgKind::CallerSink:
            return (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) ? S_OK : DISP_E_TYPEMISMATCH;
    }
    return DISP_E_TYPEMISMATCH;
}

}  // namespace

HRESULT ValidateArgs(const MethodDesc& method, const VARIANT* args, UINT* bad) {
    for (size_t i = 0; i < method.args.size(); ++i) {
        HRESULT hr = CheckOne(method.args[i], args[i]);
        if (FAILED(hr)) {
            if (bad)
                *bad = static_cast<UINT>(i);
            return hr;
        }
    }
    return S_OK;
}

HRESULT InvokeMethod(const ClassDesc& desc, void* itf, DISPID id, WORD flags, DISPPARAMS* params,
                     UINT* argError) {
    if (id < 1 || static_cast<size_t>(id) > desc.methods.size())
        return DISP_E_MEMBERNOTFOUND;
    if (!(flags & DISPATCH_METHOD))
        return DISP_E_MEMBERNOTFOUND;
    const MethodDesc& m = desc.methods[static_cast<size_t>(id) - 1];
    UINT count = params ? params->cArgs : 0;
    if (params && params->cNamedArgs)
        return DISP_E_NONAMEDARGS;
    if (count != m.args.size())
        return DISP_E_BADPARAMCOUNT;
    std::vector<VARIANT> forward(count);
    for (UINT i = 0; i < count; ++i)
        forward[i] = params->rgvarg[count - 1 - i];
    UINT bad = 0;
    HRESULT hr = ValidateArgs(m, forward.data(), &bad);
    if (FAILED(hr)) {
        if (argError)
            *argError = count - 1 - bad;
        return hr;
    }
    return m.invoke(itf, forward.data());
}

HRESULT DispIdOfName(const ClassDesc& desc, LPCOLESTR name, DISPID* id) {
    if (!name || !id)
        return E_INVALIDARG;
    *id = DISPID_UNKNOWN;
    for (size_t i = 0; i < desc.methods.size(); ++i) {
        const std::string& n = desc.methods[i].name;
        size_t k = 0;
        for (; k < n.size() && name[k]; ++k) {
            if (name[k] > 0x7F || std::tolower(static_cast<unsigned char>(name[k])) !=
                                      std::tolower(static_cast<unsigned char>(n[k])))
                break;
        }
        if (k == n.size() && name[k] == 0) {
            *id = static_cast<DISPID>(i + 1);
            return S_OK;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

}  // namespace com
