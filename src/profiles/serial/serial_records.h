// What the serial port, dial-up and fax services share: their SDP record.
#pragma once

#include "config/app_srv_cfg.h"
#include "profiles/base/bt_service.h"

// Creates the service's record and adds the protocol list (L2CAP, RFCOMM on m_Scn), the class
// `classUuid`, the configuration's name, the public browse group, English in UTF-8 and the
// profile descriptor (version 1.0). FALSE when any attribute was refused; the record then
// stays in m_hSdpRecord for the caller to delete.
BOOL CreateSerialTypeRecord(CBtService& service, WORD classUuid);

// Deletes the service's record when it has one.
void DeleteServiceRecord(CBtService& service);
