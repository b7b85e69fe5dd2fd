#include "connmgr/rem_dev_hooks.h"

#include "config/general_cfg.h"
#include "config/inquiry_cfg.h"
#include "connmgr/exchange_records.h"

namespace {
RemDevHooks g_hooks;
}  // namespace

void SetRemDevHooks(const RemDevHooks& hooks) {
    g_hooks = hooks;
}

bool RemDevInquiryRunning() {
    return g_hooks.inquiryRunning && g_hooks.inquiryRunning();
}

void RemDevStopInquiry() {
    if (g_hooks.stopInquiry)
        g_hooks.stopInquiry();
}

DWORD RemDevInquiryWithConnsUp() {
    if (g_hooks.inquiryWithConnsUp)
        return g_hooks.inquiryWithConnsUp();
    CBTInquiryCfg cfg;
    cfg.Read();
    return cfg.m_inquirySupportedWithConnsUp;
}

DWORD RemDevMaxSimultConnections() {
    if (g_hooks.maxSimultConnections)
        return g_hooks.maxSimultConnections();
    CBTGeneralCfg cfg;
    cfg.Read();
    return cfg.m_maxSimultConnections;
}

void RemDevUnnamedDeviceName(char* name, size_t size) {
    if (g_hooks.unnamedDeviceName) {
        g_hooks.unnamedDeviceName(name, size);
        return;
    }
    CBTGeneralCfg cfg;
    cfg.Read();
    CopyTextField(name, size, cfg.m_unnamedDeviceName);
}

void RemDevReportFound(const BYTE* addr, const BYTE* devClass, const char* name, DWORD connected) {
    if (g_hooks.deviceFound)
        g_hooks.deviceFound(addr, devClass, name, connected);
}

bool RemDevPassesInquiryFilter(const BYTE* addr, const BYTE* devClass, const char* name) {
    return g_hooks.passesInquiryFilter && g_hooks.passesInquiryFilter(addr, devClass, name);
}

void RemDevReportLost(const BYTE* addr) {
    if (g_hooks.deviceLost)
        g_hooks.deviceLost(addr);
}

void RemDevUpdateSendTo() {
    if (g_hooks.updateSendTo)
        g_hooks.updateSendTo();
}

DWORD RemDevApplicationState(const BYTE* peer, const BYTE* uuid, const char* name, char* portText) {
    return g_hooks.applicationState ? g_hooks.applicationState(peer, uuid, name, portText) : 0;
}

DWORD RemDevServiceState(BYTE* peer, const BYTE* uuid, const char* name, char* portText) {
    return g_hooks.serviceState ? g_hooks.serviceState(peer, uuid, name, portText) : 0;
}
