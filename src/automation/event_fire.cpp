#include "automation/event_fire.h"

#include "platform/trace.h"

#include <vector>

namespace {
// Events with at most this many arguments (nearly all) reverse them on the stack.
constexpr size_t kArgsOnStack = 16;
}  // namespace

HRESULT InvokeSink(IDispatch* sink, DISPID id, const VARIANT* args, size_t count, LONG* result) {
    VARIANT onStack[kArgsOnStack];
    std::vector<VARIANT> onHeap(count > kArgsOnStack ? count : 0);
    VARIANT* reversed = count > kArgsOnStack ? onHeap.data() : onStack;
    for (size_t i = 0; i < count; ++i) {
        VariantInit(&reversed[i]);
        VariantCopy(&reversed[i], &args[count - 1 - i]);
    }
    DISPPARAMS params{reversed, nullptr, static_cast<UINT>(count), 0};
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = E_FAIL;
    try {
        hr = sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &out,
                          nullptr, nullptr);
    } catch (...) {
        BtTraceCaughtException("InvokeSink");
        hr = E_FAIL;
    }
    *result = out.lVal;
    VariantClear(&out);
    for (size_t i = 0; i < count; ++i)
        VariantClear(&reversed[i]);
    return hr;
}

LONG FireEvent(com::ConnectionPoint& point, DISPID id, const VARIANT* args, size_t count) {
    LONG result = 0;
    for (size_t slot = point.SlotCount(); slot-- > 0;) {
        IDispatch* sink = point.SinkAt(slot);
        if (!sink)
            continue;
        if (InvokeSink(sink, id, args, count, &result) != S_OK)
            point.DropSlot(slot, sink);
        sink->Release();
    }
    return result;
}
