#include "win32/com/variant.h"
#include "win32/dbus/call_marshal.h"
#include "win32/dbus/server_core.h"

namespace dbus {

namespace {

// Converts one event argument as an event proxy passes it to the wire value of its kind; false
// when the VARIANT does not hold that kind. A BSTR slot that the proxy could not fill (VT_ERROR)
// travels as an empty string, an unbuilt array as an empty one.
bool ToWire(com::EventArgKind kind, const VARIANT& v, WireValue* out) {
    switch (kind) {
        case com::EventArgKind::Bytes: {
            if (v.vt == VT_ERROR) {
                *out = Bytes{};
                return true;
            }
            Bytes bytes;
            if (!ReadByteArray(v, &bytes))
                return false;
            *out = std::move(bytes);
            return true;
        }
        case com::EventArgKind::I4:
            if (v.vt != VT_I4)
                return false;
            *out = int32_t{v.lVal};
            return true;
        case com::EventArgKind::I2:
            if (v.vt != VT_I2)
                return false;
            *out = int16_t{v.iVal};
            return true;
        case com::EventArgKind::Bool:
            if (v.vt != VT_BOOL)
                return false;
            *out = v.boolVal != VARIANT_FALSE;
            return true;
        case com::EventArgKind::Bstr:
            if (v.vt == VT_ERROR) {
                *out = std::string();
                return true;
            }
            if (v.vt != VT_BSTR)
                return false;
            *out = com::BstrToUtf8(v.bstrVal);
            return true;
    }
    return false;
}

// Sinks are proxies, not server objects: they hold no module lock, so a client's advised sink
// does not keep the server alive.
class RemoteSink final : public IDispatch {
  public:
    RemoteSink(std::weak_ptr<ServerCore> core, std::shared_ptr<ClientState> client,
               std::string path, const com::ClassDesc* desc, std::string interfaceName)
        : core_(std::move(core)),
          client_(std::move(client)),
          source_(std::make_shared<const SignalSource>(
              SignalSource{std::move(path), std::move(interfaceName)})),
          desc_(desc) {}

    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != desc_->eventsIid)
            return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT* argError) override {
        if (!client_->alive.load())
            return RPC_E_DISCONNECTED;
        const com::EventDesc* event = desc_->FindEvent(id);
        if (!event || !(flags & DISPATCH_METHOD))
            return DISP_E_MEMBERNOTFOUND;
        UINT count = params ? params->cArgs : 0;
        if (params && params->cNamedArgs)
            return DISP_E_NONAMEDARGS;
        if (count != event->args.size())
            return DISP_E_BADPARAMCOUNT;
        std::vector<WireValue> args(count);
        for (UINT i = 0; i < count; ++i) {
            // DISPPARAMS holds the last argument first.
            if (!ToWire(event->args[i].kind, params->rgvarg[count - 1 - i], &args[i])) {
                if (argError)
                    *argError = count - 1 - i;
                return DISP_E_TYPEMISMATCH;
            }
        }
        std::shared_ptr<ServerCore> core = core_.lock();
        if (!core ||
            !core->EmitSignal(client_, source_, event->name, std::move(args)))
            return RPC_E_DISCONNECTED;
        if (result) {
            VariantClear(result);
            result->vt = VT_I4;
            result->lVal = 0;
        }
        return S_OK;
    }

  private:
    std::atomic<ULONG> refs_{1};
    std::weak_ptr<ServerCore> core_;
    std::shared_ptr<ClientState> client_;
    std::shared_ptr<const SignalSource> source_;
    const com::ClassDesc* desc_;
};

}  // namespace

IDispatch* CreateRemoteSink(std::weak_ptr<ServerCore> core, std::shared_ptr<ClientState> client,
                            std::string path, const com::ClassDesc* desc,
                            std::string interfaceName) {
    return new RemoteSink(std::move(core), std::move(client), std::move(path), desc,
                          std::move(interfaceName));
}

}  // namespace dbus
