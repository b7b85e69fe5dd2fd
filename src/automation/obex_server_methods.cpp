#include "automation/obex_server_methods.h"

#include "automation/bt_hresult.h"
#include "automation/method_frame.h"

HRESULT CreateObexServer(const char* source, const char* method, const VARIANT& guid,
                         ObexServerCreate create) {
    return RunInMethodFrame(source, method, [&]() -> HRESULT {
        BYTE uuid[kGuidBytes];
        if (HRESULT hr = VariantToFixedBytes(guid, sizeof uuid, uuid); FAILED(hr))
            return hr;
        return BtResultToHresult((g_btComIf.*create)(uuid));
    });
}

HRESULT RemoveObexServer(const char* source, const char* method, ObexServerRemove remove) {
    return RunInMethodFrame(source, method,
                            [&]() -> HRESULT { return BtResultToHresult((g_btComIf.*remove)()); });
}
