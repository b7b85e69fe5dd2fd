#include "automation/trace_control.h"

#include "automation/method_frame.h"
#include "platform/trace.h"
#include "stack/btm/btm_requests.h"
#include "stack/driver/trace_if.h"
#include "stack/l2cap/l2cap_api.h"
#include "stack/obex/obex_trace.h"
#include "stack/rfcomm/port.h"
#include "stack/sdp/sdp_api.h"

const CLSID CLSID_BTTraceControl = {
    0x6b1f7a20, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};
const IID IID_IBTTraceControl = {
    0x6b1f7a21, 0x3c2d, 0x4e8a, {0x9b, 0x41, 0x52, 0x6e, 0x1d, 0x0c, 0x7a, 0x03}};

const com::ClassDesc& BTTraceControlClass() {
    using namespace com::arg;
    static const com::ClassDesc desc{
        .name = "BTTraceControl",
        .interfaceName = "IBTTraceControl",
        .clsid = CLSID_BTTraceControl,
        .iid = IID_IBTTraceControl,
        .eventsIid = IID_NULL,
        .methods = {com::Method<&IBTTraceControl::SetTraceLevels, Long, Byte, Byte, Byte, Byte,
                                Byte, Byte, Byte, Byte, Byte, Byte>(
            "SetTraceLevels", com::Lane::Serialized,
            {"protocolFlags", "application", "btm", "l2cap", "rfcomm", "sdp", "obex", "unused",
             "spare", "goep", "sync"})},
        .events = {},
    };
    return desc;
}

void* CBTTraceControl::InternalQueryInterface(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IBTTraceControl)
        return static_cast<IBTTraceControl*>(this);
    if (riid == IID_ISupportErrorInfo)
        return static_cast<ISupportErrorInfo*>(this);
    return nullptr;
}

HRESULT CBTTraceControl::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IBTTraceControl ? S_OK : S_FALSE;
}

// The layers in the order they are set. b7 is not used; a layer whose driver request fails
// keeps its level. The result is S_OK whatever happened.
HRESULT CBTTraceControl::SetTraceLevels(LONG flags, BYTE b1, BYTE b2, BYTE b3, BYTE b4, BYTE b5,
                                        BYTE b6, BYTE, BYTE b8, BYTE b9, BYTE b10) {
    RunInMethodFrame("BTTraceControl.cpp", "CBTTraceControl::SetTraceLevels", [&]() -> HRESULT {
        app_trace_if_set_protocol_flag(static_cast<DWORD>(flags));
        L2CA_SetTraceLevel(b3);
        PORT_SetTraceLevel(b4);
        SDP_SetTraceLevel(b5);
        BTM_SetTraceLevel(b2);
        OBEX_SetTraceLevel(b6);
        g_spareTraceLevel = b8;
        g_btmTraceLevel = b2;
        g_appTraceLevel = b1;
        g_goepTraceLevel = b9;
        g_syncAppTraceLevel = b10;
        return S_OK;
    });
    return S_OK;
}
