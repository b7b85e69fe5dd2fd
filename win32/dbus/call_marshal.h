// Conversion between the wire values of a remote call and the VARIANT arguments of an
// automation method: byte arrays become VT_ARRAY|VT_UI1 SAFEARRAYs, strings BSTRs, out
// arguments VT_BYREF slots whose contents go back into the reply.
#pragma once

#include "win32/com/class_desc.h"
#include "win32/dbus/wire_value.h"

#include <string>
#include <vector>

namespace dbus {

struct CallInfo;

// The D-Bus type of a method argument in the call and in the reply ("" when it has none there),
// and of an event argument.
const char* InSignature(com::ArgKind kind);
const char* OutSignature(com::ArgKind kind);
const char* EventSignature(com::EventArgKind kind);

// A SAFEARRAY of VT_UI1 holding `bytes` (null when it cannot be made), and the bytes of a
// one-dimensional byte-array VARIANT (false when `v` holds none).
SAFEARRAY* MakeByteArray(const Bytes& bytes);
bool ReadByteArray(const VARIANT& v, Bytes* bytes);

// E_INVALIDARG when a byte array of `ins` is shorter than its argument reads; `why` then names
// the argument: "address: 5 bytes, 6 expected".
HRESULT CheckArrayLengths(const com::MethodDesc& method, const std::vector<WireValue>& ins,
                          std::string* why);

// The VARIANTs of one call, in declaration order; cleared when it goes.
class CallArguments {
  public:
    explicit CallArguments(const com::MethodDesc& method);
    ~CallArguments();
    CallArguments(const CallArguments&) = delete;
    CallArguments& operator=(const CallArguments&) = delete;

    // Builds the arguments from `ins` (already checked against the signature). A caller-sink
    // argument is a sink addressed to `info`'s client. E_OUTOFMEMORY, or RPC_E_DISCONNECTED
    // when a sink is needed and the caller is no known client.
    HRESULT Fill(const std::vector<WireValue>& ins, const CallInfo& info);
    VARIANT* data() { return args_.data(); }
    // The out arguments as the method left them, in declaration order.
    std::vector<WireValue> Outs() const;

  private:
    const com::MethodDesc& method_;
    std::vector<VARIANT> args_;
    std::vector<VARIANT> outVars_;
    std::vector<LONG> outLongs_;
};

}  // namespace dbus
