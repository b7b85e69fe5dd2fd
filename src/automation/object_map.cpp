#include "automation/object_map.h"

#include "automation/dun_api.h"
#include "automation/fax_api.h"
#include "automation/ftp_api.h"
#include "automation/gap_api.h"
#include "automation/gnw_api.h"
#include "automation/hag_api.h"
#include "automation/hcrp_api.h"
#include "automation/hid_api.h"
#include "automation/hsp_api.h"
#include "automation/lap_api.h"
#include "automation/management_api.h"
#include "automation/opp_api.h"
#include "automation/security_callback.h"
#include "automation/spp_api.h"
#include "automation/sync_api.h"
#include "automation/trace_control.h"

namespace {

template <class T>
constexpr auto kNew = &com::MakeClassFactory<com::ClassFactory, T>;

}  // namespace

std::span<const ObjectMapEntry> ObjectMap() {
    static const ObjectMapEntry map[] = {
        {BTMApiClass(), &com::MakeClassFactory<com::SingletonClassFactory, CBTMApi>},
        {BTTraceControlClass(), kNew<CBTTraceControl>},
        {BTSPPApiClass(), kNew<CBTSPPApi>},
        {BTDUNApiClass(), kNew<CBTDUNApi>},
        {BTFaxApiClass(), kNew<CBTFaxApi>},
        {BTLAPApiClass(), kNew<CBTLAPApi>},
        {BTGNWApiClass(), kNew<CBTGNWApi>},
        {BTHAGApiClass(), kNew<CBTHAGApi>},
        {BTHSPApiClass(), kNew<CBTHSPApi>},
        {BTHidApiClass(), kNew<CBTHidApi>},
        {BTHCRPApiClass(), kNew<CBTHCRPApi>},
        {BTGAPApiClass(), kNew<CBTGAPApi>},
        {BTSecurityCallbackClass(), kNew<CBTSecurityCallback>},
        {BTOPPApiClass(), kNew<CBTOPPApi>},
        {BTSYNCApiClass(), kNew<CBTSYNCApi>},
        {BTFTPApiClass(), kNew<CBTFTPApi>},
    };
    return map;
}
