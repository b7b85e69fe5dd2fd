// What the connection classes' methods share: unpacking the peer's address, a service UUID and
// a service name, and the frames of the serial family's create and remove methods (dial-up,
// fax and serial port differ only in the manager operation they call).
#pragma once

#include "automation/bt_hresult.h"

#include "automation/event_args.h"
#include "connmgr/bt_comif.h"
#include "win32/com/com.h"

#include <string>

// A BSTR as a multibyte string of the system ANSI code page (UTF-8 here); a null BSTR is "".
std::string AnsiName(BSTR name);

struct ConnectionTarget {
    BYTE peer[6] = {};
    BYTE uuid[16] = {};
    std::string name;
};

// The address (6 bytes) and the UUID (16 bytes) of byte-array VARIANTs, and the name in the
// ANSI code page. E_INVALIDARG when an array is missing or too short.
HRESULT UnpackConnectionTarget(const VARIANT& address, const VARIANT& uuid, BSTR name,
                               ConnectionTarget* out);

using SerialCreateOperation = BtResult (CBtComIf::*)(void*, SerialStateCallback, const BYTE*,
                                                     const BYTE*, const char*, DWORD);
using SerialRemoveOperation = BtResult (CBtComIf::*)(void*, DWORD, DWORD);

// The method frame around a serial-family create operation: the worker's BtResult unchanged.
HRESULT SerialCreateConnection(const char* source, const char* method,
                               SerialCreateOperation operation, void* requester,
                               SerialStateCallback callback, const VARIANT& address,
                               const VARIANT& uuid, BSTR name, LONG server);
// The method frame around a serial-family remove operation (0, or 1 for the other kind).
HRESULT SerialRemoveConnection(const char* source, const char* method,
                               SerialRemoveOperation operation, void* requester, LONG server,
                               BYTE port);

// StateChange of the serial family: address, class, name, UUID, SHORT value, LONG status.
void SerialStateArgs(EventArgs& args, const BYTE* peer, const BYTE* devClass, const char* name,
                     const BYTE* uuid, SHORT value, LONG status);

// A name for the audio operations: null for a null BSTR (no name), else the ANSI text.
class AudioName {
  public:
    explicit AudioName(BSTR name) : present_(name != nullptr), text_(AnsiName(name)) {}
    const char* get() const { return present_ ? text_.c_str() : nullptr; }

  private:
    bool present_;
    std::string text_;
};

// The method frame of a call that takes the peer's address (6 bytes) and runs `work(peer)`,
// whose BtResult is the method's result.
template <class Work>
HRESULT PeerMethodFrame(const char* source, const char* method, const VARIANT& address,
                        Work&& work);

// The audio classes' ConnectConfirm: the frame, the address unpacked (any length) and freed,
// S_OK; nothing is sent anywhere.
HRESULT ConfirmConnection(const char* source, const char* method, const VARIANT& address);

// StateChange of the audio classes: address, class, name, LONG value, LONG result.
void AudioStateArgs(EventArgs& args, const BYTE* peer, const BYTE* devClass, const char* name,
                    DWORD value, DWORD result);

#include "automation/method_frame.h"

template <class Work>
HRESULT PeerMethodFrame(const char* source, const char* method, const VARIANT& address,
                        Work&& work) {
    return RunInMethodFrame(source, method, [&]() -> HRESULT {
        BYTE peer[kBdAddrBytes];
        if (HRESULT hr = VariantToFixedBytes(address, kBdAddrBytes, peer); FAILED(hr))
            return hr;
        return BtResultToHresult(work(peer));
    });
}
