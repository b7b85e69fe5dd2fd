// The generic access client's device callbacks and its inquiries.
#include "connmgr/bt_comif.h"
#include "connmgr/inquiry_app.h"
#include "stack/btm/btm_requests.h"

BtResult CBtComIf::GAPRegisterCallbacks(void* object, DeviceFoundCallback found,
                                        DeviceFoundCallback foundNoFilters, DeviceLostCallback lost,
                                        LocalServiceStateCallback serviceState) {
    {
        CBtComIfLock lock;
        m_deviceFound = found;
        m_deviceLost = lost;
    }
    g_btInquiryApp.SetCallbacks(object, CBtComIf::DelyedDeviceDevFoundCB, foundNoFilters, lost,
                                serviceState);
    return BT_SUCCESS;
}

BtResult CBtComIf::StartInquiry(void* object, DWORD argument, InquiryCompleteCallback complete) {
    // The stack may see the radio before the manager has started on it: until then neither the
    // inquiry-database callback nor the inquiry settings are in place, and an inquiry would find
    // devices that nobody is told about.
    if (!BTM_IsDeviceUp() || !IsRadioUp())
        return BT_ERR_RADIO_NOT_UP;
    return g_btInquiryApp.StartInquiry(object, argument, complete);
}

BtResult CBtComIf::GAPStopInquiry(void* object) {
    g_btInquiryApp.StopInquiry(object);
    return BT_SUCCESS;
}
