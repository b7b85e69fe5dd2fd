// Installs the automation layer's answers to the connection manager's events
// (connmgr/manager_events.h): device status to every management object, LAN access state to
// every LAN access object. The host installs them at start; the management and security objects
// install them too when they come to life, so that a manager driven without the host (tests)
// reaches them all the same. Installing again changes nothing.
#pragma once

void InstallManagerEvents();
