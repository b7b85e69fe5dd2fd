// The radio-up path's start of the configured local services.
#pragma once

#include "connmgr/bt_comif.h"

class CBTServiceCfg;

// Walks the service records (at most 50) in the configuration's order and starts every one whose
// Auto is set, by its service class number. Under the manager's lock.
void StartConfiguredServices(CBtComIf& m);

// Starts the service of one record as the system itself (no requester, no callback) and sets the
// service's auto-started flag. Records of classes the table does not know are skipped.
void StartConfiguredService(CBtComIf& m, const CBTServiceCfg& cfg);
