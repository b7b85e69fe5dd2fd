// IDispatch of a dual interface served from its class description, so that an automation class
// writes only its own methods:
//
//     class CBTMApi : public com::ComObjectRoot, ...,
//                     public com::DispatchImpl<IBTMApi, &BTMApiClass> { ... };
//
// GetIDsOfNames finds one method name (letter case ignored); Invoke calls the method with the
// DISPID index + 1 (com::InvokeMethod); there is no type information.
#pragma once

#include "win32/com/class_desc.h"

namespace com {

template <class Itf, const ClassDesc& (*Desc)()>
class DispatchImpl : public Itf {
  public:
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (count != 1 || !names)
            return DISP_E_UNKNOWNNAME;
        return DispIdOfName(Desc(), names[0], ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT* argError) override {
        return InvokeMethod(Desc(), static_cast<Itf*>(this), id, flags, params, argError);
    }

  protected:
    ~DispatchImpl() = default;
};

}  // namespace com
