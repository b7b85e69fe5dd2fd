// What the object push and file transfer client applications share before they connect: their
// application record (a connection record made for this peer and service wins over the default
// record of the class) and the security they ask of the outgoing link.
#pragma once

#include "config/app_srv_cfg.h"
#include "config/connection_info_cfg.h"
#include "profiles/base/bt_app.h"

#include <cstdio>
#include <cstring>

// Fills cfg from the connection record named after the application's service name when that
// record is for the application's peer (the service name then becomes the record's name), else
// from the default record of cfg's class. The read's result: 0 when a record was read.
template <typename Cfg>
LONG ReadObexAppRecord(CBtApp& app, Cfg& cfg) {
    CBTConnectionInfoCfg info(app.m_ServiceName);
    if (app.m_ServiceName[0] != 0 && info.Read() == 0 &&
        std::memcmp(info.m_bdAddr, app.m_BdAddr, sizeof app.m_BdAddr) == 0) {
        if (const auto* connection = dynamic_cast<const Cfg*>(info.App())) {
            cfg = *connection;
            std::snprintf(app.m_ServiceName, sizeof app.m_ServiceName, "%s", connection->m_name);
            return 0;
        }
    }
    return cfg.Read();
}

// Registers the record's security for the outgoing RFCOMM link to the peer's channel (nothing
// without a security id). serviceName names the registration; authorization only when asked.
void SetObexClientSecurity(const CBTAppCfg& cfg, const char* serviceName, BYTE scn,
                           bool withAuthorization);

// The name (kPeerNameSize bytes) and class of the peer's remote-device record, copied under the
// manager's lock, since its BTM thread renames records; false when the host has no record of it.
bool LookupPeerRecord(const BYTE* address, char* name, BYTE* deviceClass);

// Sets the object exchange engines' hooks into the host: peers' names and classes from the
// manager's device records, and the FTP client's password questions to the security object.
void InstallObexHostHooks();
