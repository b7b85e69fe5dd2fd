// The description of an automation class: its dual interface's methods in interface order
// with the kind of every argument, and its outgoing events with their DISPIDs. One description
// drives both the in-process dispatch (InvokeMethod) and the D-Bus export (win32/dbus), so an
// automation class is this table plus its method bodies:
//
//     const com::ClassDesc kSample = {
//         .name = "Sample", .interfaceName = "ISample",
//         .clsid = CLSID_Sample, .iid = IID_ISample, .eventsIid = DIID__ISampleEvents,
//         .methods = {
//             com::Method<&ISample::Add, com::arg::Long, com::arg::Long, com::arg::OutLong>("Add"),
//             com::Method<&ISample::Echo, com::arg::Bytes<6>, com::arg::OutBytes>("Echo"),
//         },
//         .events = {{1, "Changed", {{com::EventArgKind::Bytes, 6}, {com::EventArgKind::I4}}}},
//     };
//
// Method<&Itf::Fn, Kinds...> checks at compile time that each kind matches Fn's parameter type.
// Fn must be a member of the dual interface whose IID is `iid`: callers hand the thunk the
// pointer that QueryInterface(iid) returned. A method's DISPID is its index + 1.
#pragma once

#include "win32/com/variant.h"

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace com {

// Kinds of method arguments, with their D-Bus types.
enum class ArgKind : uint8_t {
    Bytes,       // in  VARIANT of VT_ARRAY|VT_UI1                 ay
    Long,        // in  LONG                                       i
    Short,       // in  SHORT                                      n
    Byte,        // in  BYTE                                       y
    Bool,        // in  VARIANT_BOOL                               b
    Str,         // in  BSTR ("" arrives as a null BSTR)           s
    OutLong,     // out LONG*                                      i
    OutBytes,    // out VARIANT* (a byte array, or empty)          ay
    InOutBytes,  // in/out VARIANT* holding a byte array           ay, ay
    CallerSink,  // in  IUnknown*: an event sink of the calling client; nothing on the wire
};

struct ArgDesc {
    ArgKind kind;
    // Bytes and InOutBytes: the fewest bytes the method reads; a shorter array is refused
    // with E_INVALIDARG before the method runs. 0: any length.
    uint32_t minBytes = 0;
};

// Which worker runs a remote call: the serialised lane runs one call at a time in arrival
// order; the free lane runs calls that must answer while a serialised call is busy. A TryOnBus
// method is first run on the server's bus thread, where it must not wait for anything (no
// driver request, no lock another call may hold long, no prompt): it answers from what the
// process keeps, or returns E_PENDING at once, having done nothing, and then runs on the free
// lane as any call (dbus::CallMayWait() tells the two apart).
enum class Lane : uint8_t { Serialized, Free, TryOnBus };

// Calls the method on `itf` with `args` in declaration order, already checked against the
// description (ValidateArgs).
using MethodThunk = HRESULT (*)(void* itf, VARIANT* args);

struct MethodDesc {
    std::string name;
    std::vector<ArgDesc> args;
    MethodThunk invoke = nullptr;
    Lane lane = Lane::Serialized;
    std::vector<std::string> argNames;  // optional, for introspection: one per argument
};

// Kinds of event arguments with the VARIANT type the sink receives and the D-Bus type.
enum class EventArgKind : uint8_t {
    Bytes,  // VT_ARRAY|VT_UI1   ay
    I4,     // VT_I4             i
    I2,     // VT_I2             n
    Bool,   // VT_BOOL           b
    Bstr,   // VT_BSTR           s
};

struct EventArgDesc {
    EventArgKind kind;
    uint32_t bytes = 0;  // Bytes: the size the event normally carries (documentation only)
};

struct EventDesc {
    DISPID dispid;
    std::string name;
    std::vector<EventArgDesc> args;
    std::vector<std::string> argNames;  // optional, for introspection
};

struct ClassDesc {
    std::string name;           // the class name clients create ("BTOPPApi")
    std::string interfaceName;  // the dual interface ("IBTOPPApi"); the D-Bus interface suffix
    CLSID clsid{};
    IID iid{};
    IID eventsIid{};            // the outgoing dispinterface; IID_NULL when the class has no events
    bool aggregatable = false;  // recorded only: aggregation is not offered
    std::vector<MethodDesc> methods;
    std::vector<EventDesc> events;

    const MethodDesc* FindMethod(std::string_view name) const;
    const EventDesc* FindEvent(DISPID dispid) const;
    bool HasEvents() const { return !events.empty(); }
};

// Checks `args` (declaration order) against the method: the VARIANT types of the kinds
// (DISP_E_TYPEMISMATCH, *bad = the argument's index) and the fewest bytes of byte arrays
// (E_INVALIDARG).
HRESULT ValidateArgs(const MethodDesc& method, const VARIANT* args, UINT* bad);

// IDispatch::Invoke of a dual interface served from its description: DISPATCH_METHOD only,
// no named arguments, arguments in DISPPARAMS order (last first). Returns the method's HRESULT.
HRESULT InvokeMethod(const ClassDesc& desc, void* itf, DISPID id, WORD flags, DISPPARAMS* params,
                     UINT* argError);
// IDispatch::GetIDsOfNames for one method name, compared without case.
HRESULT DispIdOfName(const ClassDesc& desc, LPCOLESTR name, DISPID* id);

namespace arg {

template <uint32_t N = 0>
struct Bytes {
    using type = VARIANT;
    static constexpr ArgDesc desc{ArgKind::Bytes, N};
    static VARIANT From(VARIANT& v) { return v; }
};
struct Long {
    using type = LONG;
    static constexpr ArgDesc desc{ArgKind::Long};
    static LONG From(VARIANT& v) { return v.lVal; }
};
struct Short {
    using type = SHORT;
    static constexpr ArgDesc desc{ArgKind::Short};
    static SHORT From(VARIANT& v) { return v.iVal; }
};
struct Byte {
    using type = BYTE;
    static constexpr ArgDesc desc{ArgKind::Byte};
    static BYTE From(VARIANT& v) { return v.bVal; }
};
struct Bool {
    using type = VARIANT_BOOL;
    static constexpr ArgDesc desc{ArgKind::Bool};
    static VARIANT_BOOL From(VARIANT& v) { return v.boolVal; }
};
struct Str {
    using type = BSTR;
    static constexpr ArgDesc desc{ArgKind::Str};
    static BSTR From(VARIANT& v) { return v.bstrVal; }
};
struct OutLong {
    using type = LONG*;
    static constexpr ArgDesc desc{ArgKind::OutLong};
    static LONG* From(VARIANT& v) { return v.plVal; }
};
struct OutBytes {
    using type = VARIANT*;
    static constexpr ArgDesc desc{ArgKind::OutBytes};
    static VARIANT* From(VARIANT& v) { return v.pvarVal; }
};
template <uint32_t N = 0>
struct InOutBytes {
    using type = VARIANT*;
    static constexpr ArgDesc desc{ArgKind::InOutBytes, N};
    static VARIANT* From(VARIANT& v) { return v.pvarVal; }
};
struct CallerSink {
    using type = IUnknown*;
    static constexpr ArgDesc desc{ArgKind::CallerSink};
    static IUnknown* From(VARIANT& v) { return v.punkVal; }
};

}  // namespace arg

namespace detail {

template <class F>
struct MemberFn;
template <class C, class... P>
struct MemberFn<HRESULT (C::*)(P...)> {
    using Class = C;
    using Params = std::tuple<P...>;
};

template <auto Fn, class... Kinds, size_t... I>
HRESULT CallWith(void* itf, VARIANT* args, std::index_sequence<I...>) {
    using C = typename MemberFn<decltype(Fn)>::Class;
    return (static_cast<C*>(itf)->*Fn)(Kinds::From(args[I])...);
}

template <auto Fn, class... Kinds>
HRESULT Thunk(void* itf, VARIANT* args) {
    return CallWith<Fn, Kinds...>(itf, args, std::index_sequence_for<Kinds...>{});
}

}  // namespace detail

template <auto Fn, class... Kinds>
MethodDesc Method(std::string name, Lane lane = Lane::Serialized,
                  std::vector<std::string> argNames = {}) {
    using Params = typename detail::MemberFn<decltype(Fn)>::Params;
    static_assert(std::tuple_size_v<Params> == sizeof...(Kinds),
                  "one argument kind per parameter of the method");
    static_assert(std::is_same_v<Params, std::tuple<typename Kinds::type...>>,
                  "an argument kind does not match the method's parameter type");
    return MethodDesc{
        std::move(name), {Kinds::desc...}, &detail::Thunk<Fn, Kinds...>, lane, std::move(argNames)};
}

}  // namespace com
