// The serial family's classes the connection manager makes: the serial port, dial-up and fax
// services, the serial-type client applications and the external applications.
#pragma once

#include "profiles/serial/dialup_app.h"
#include "profiles/serial/ext_app.h"
#include "profiles/serial/fax_app.h"
#include "profiles/serial/lan_access_app.h"
#include "profiles/serial/modem_gateway_service.h"
#include "profiles/serial/serial_app.h"
#include "profiles/serial/serial_service.h"

