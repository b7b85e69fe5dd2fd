#include "automation/host_services.h"

namespace {
AutomationHostServices g_services;
}  // namespace

void SetAutomationHostServices(const AutomationHostServices& services) {
    g_services = services;
}

const AutomationHostServices& HostServices() {
    return g_services;
}
