#include "automation/event_args.h"

#include "automation/byte_arrays.h"
#include "platform/trace.h"

#include <cstring>

EventArgs::~EventArgs() {
    for (VARIANT& v : args_)
        VariantClear(&v);
}

VARIANT& EventArgs::Next() {
    // Room for the arguments of nearly every event at the first, so that adding the others does
    // not reallocate (an event is raised for every block a transfer moves).
    if (args_.capacity() == 0)
        args_.reserve(kUsualCount);
    args_.emplace_back();
    VariantInit(&args_.back());
    return args_.back();
}

EventArgs& EventArgs::Bytes(const void* data, size_t count) {
    std::vector<BYTE> zeros;
    if (!data && count) {
        zeros.assign(count, 0);
        data = zeros.data();
    }
    BytesToVariant(data, count, &Next());
    return *this;
}

EventArgs& EventArgs::TextField(const char* text, size_t field) {
    std::vector<BYTE> bytes(field, 0);
    if (text && field)
        std::memcpy(bytes.data(), text, strnlen(text, field - 1));
    return Bytes(bytes.data(), field);
}

EventArgs& EventArgs::I2(SHORT value) {
    VARIANT& v = Next();
    v.vt = VT_I2;
    v.iVal = value;
    return *this;
}

EventArgs& EventArgs::I4(LONG value) {
    VARIANT& v = Next();
    v.vt = VT_I4;
    v.lVal = value;
    return *this;
}

EventArgs& EventArgs::Bool(bool value) {
    VARIANT& v = Next();
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return *this;
}

EventArgs& EventArgs::Bstr(const WCHAR* text) {
    size_t length = 0;
    if (text)
        while (text[length])
            ++length;
    return Bstr(text, length);
}

EventArgs& EventArgs::Bstr(const WCHAR* text, size_t length) {
    BSTR copy = nullptr;
    if (text) {
        copy = SysAllocStringLen(text, static_cast<UINT>(length));
        if (!copy)
            throw OleException{E_OUTOFMEMORY};
    }
    VARIANT& v = Next();
    v.vt = VT_BSTR;
    v.bstrVal = copy;
    return *this;
}

EventArgs& EventArgs::Peer(const BYTE* addr, const BYTE* devClass, const char* name) {
    return Bytes(addr, kBdAddrBytes).Bytes(devClass, kDevClassBytes).TextField(name, kBdNameBytes);
}

void LogEventNotBuilt(const char* source, const char* event) {
    BtTrace(0, "%s: %s not raised: its arguments could not be built", source, event);
}
