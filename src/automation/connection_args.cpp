#include "automation/connection_args.h"

#include "automation/bt_hresult.h"
#include "automation/byte_arrays.h"
#include "automation/method_frame.h"

std::string AnsiName(BSTR name) {
    return com::BstrToUtf8(name);
}

HRESULT UnpackConnectionTarget(const VARIANT& address, const VARIANT& uuid, BSTR name,
                               ConnectionTarget* out) {
    HRESULT hr = VariantToFixedBytes(address, kBdAddrBytes, out->peer);
    if (SUCCEEDED(hr))
        hr = VariantToFixedBytes(uuid, kGuidBytes, out->uuid);
    if (SUCCEEDED(hr))
        out->name = AnsiName(name);
    return hr;
}

HRESULT SerialCreateConnection(const char* source, const char* method,
                               SerialCreateOperation operation, void* requester,
                               SerialStateCallback callback, const VARIANT& address,
                               const VARIANT& uuid, BSTR name, LONG server) {
    return RunInMethodFrame(source, method, [&]() -> HRESULT {
        ConnectionTarget target;
        if (HRESULT hr = UnpackConnectionTarget(address, uuid, name, &target); FAILED(hr))
            return hr;
        return BtResultToHresult((g_btComIf.*operation)(requester, callback, target.peer,
                                                        target.uuid, target.name.c_str(),
                                                        static_cast<DWORD>(server)));
    });
}

HRESULT SerialRemoveConnection(const char* source, const char* method,
                               SerialRemoveOperation operation, void* requester, LONG server,
                               BYTE port) {
    return RunInMethodFrame(source, method, [&]() -> HRESULT {
        return BtResultToHresult(
            (g_btComIf.*operation)(requester, static_cast<DWORD>(server), port));
    });
}

void SerialStateArgs(EventArgs& args, const BYTE* peer, const BYTE* devClass, const char* name,
                     const BYTE* uuid, SHORT value, LONG status) {
    args.Peer(peer, devClass, name).Bytes(uuid, kGuidBytes).I2(value).I4(status);
}

HRESULT ConfirmConnection(const char* source, const char* method, const VARIANT& address) {
    return RunInMethodFrame(source, method, [&]() -> HRESULT {
        std::vector<BYTE> bytes;
        VariantToBytes(address, &bytes);
        return S_OK;
    });
}

void AudioStateArgs(EventArgs& args, const BYTE* peer, const BYTE* devClass, const char* name,
                    DWORD value, DWORD result) {
    args.Peer(peer, devClass, name).I4(static_cast<LONG>(value)).I4(static_cast<LONG>(result));
}
