#include "connmgr/rem_dev_hooks.h"

#include "config/general_cfg.h"
#include "config/inquiry_cfg.h"
#include "common/exchange_records.h"

#include <mutex>

namespace {
// Set on the main thread when the manager starts, read on the stack's reader threads, which may
// already run: each use takes a copy under the lock and calls it after.
std::mutex g_hooksLock;
RemDevHooks g_hooks;

RemDevHooks Hooks() {
    std::lock_guard<std::mutex> lock(g_hooksLock);
    return g_hooks;
}
}  // namespace

void SetRemDevHooks(const RemDevHooks& hooks) {
    std::lock_guard<std::mutex> lock(g_hooksLock);
    g_hooks = hooks;
}

bool RemDevInquiryRunning() {
    const RemDevHooks hooks = Hooks();
    return hooks.inquiryRunning && hooks.inquiryRunning();
}

void RemDevStopInquiry() {
    const RemDevHooks hooks = Hooks();
    if (hooks.stopInquiry)
        hooks.stopInquiry();
}

DWORD RemDevInquiryWithConnsUp() {
    const RemDevHooks hooks = Hooks();
    if (hooks.inquiryWithConnsUp)
        return hooks.inquiryWithConnsUp();
    CBTInquiryCfg cfg;
    cfg.Read();
    return cfg.m_inquirySupportedWithConnsUp;
}

DWORD RemDevMaxSimultConnections() {
    const RemDevHooks hooks = Hooks();
    if (hooks.maxSimultConnections)
        return hooks.maxSimultConnections();
    CBTGeneralCfg cfg;
    cfg.Read();
    return cfg.m_maxSimultConnections;
}

void RemDevUnnamedDeviceName(char* name, size_t size) {
    const RemDevHooks hooks = Hooks();
    if (hooks.unnamedDeviceName) {
        hooks.unnamedDeviceName(name, size);
        return;
    }
    CBTGeneralCfg cfg;
    cfg.Read();
    CopyTextField(name, size, cfg.m_unnamedDeviceName);
}

void RemDevReportFound(const BYTE* addr, const BYTE* devClass, const char* name, DWORD connected) {
    const RemDevHooks hooks = Hooks();
    if (hooks.deviceFound)
        hooks.deviceFound(addr, devClass, name, connected);
}

bool RemDevPassesInquiryFilter(const BYTE* addr, const BYTE* devClass, const char* name) {
    const RemDevHooks hooks = Hooks();
    return hooks.passesInquiryFilter && hooks.passesInquiryFilter(addr, devClass, name);
}

void RemDevReportLost(const BYTE* addr) {
    const RemDevHooks hooks = Hooks();
    if (hooks.deviceLost)
        hooks.deviceLost(addr);
}

void RemDevUpdateSendTo() {
    const RemDevHooks hooks = Hooks();
    if (hooks.updateSendTo)
        hooks.updateSendTo();
}

DWORD RemDevApplicationState(const BYTE* peer, const BYTE* uuid, const char* name, char* portText) {
    const RemDevHooks hooks = Hooks();
    return hooks.applicationState ? hooks.applicationState(peer, uuid, name, portText) : 0;
}

DWORD RemDevServiceState(BYTE* peer, const BYTE* uuid, const char* name, char* portText) {
    const RemDevHooks hooks = Hooks();
    return hooks.serviceState ? hooks.serviceState(peer, uuid, name, portText) : 0;
}
