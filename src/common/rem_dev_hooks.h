// What the remote-device records ask of the inquiry application, the manager and the applied
// local settings. The inquiry application sets these when it starts; until then no inquiry runs,
// nothing is reported, the manager counts as idle, and the settings are read from the
// configuration.
#pragma once

#include "win32/types.h"

struct RemDevHooks {
    // Whether an inquiry runs, and stopping it.
    bool (*inquiryRunning)() = nullptr;
    void (*stopInquiry)() = nullptr;
    // The inquiry setting InquirySupportedWithConnsUp.
    DWORD (*inquiryWithConnsUp)() = nullptr;
    // The General settings MaxSimultConnections and UnnamedDeviceName as last applied.
    DWORD (*maxSimultConnections)() = nullptr;
    void (*unnamedDeviceName)(char* name, size_t size) = nullptr;
    // The filtered device-found report, the inquiry filter and the device-lost report.
    void (*deviceFound)(const BYTE* addr, const BYTE* devClass, const char* name,
                        DWORD connected) = nullptr;
    bool (*passesInquiryFilter)(const BYTE* addr, const BYTE* devClass, const char* name) = nullptr;
    void (*deviceLost)(const BYTE* addr) = nullptr;
    // The send-to integration's update after a discovery.
    void (*updateSendTo)() = nullptr;
    // The manager's state queries: the client application of a UUID with a peer, the local
    // service of a UUID; 0 when there is none, else 1 or 2 with the port text.
    DWORD(*applicationState)
    (const BYTE* peer, const BYTE* uuid, const char* name, char* portText) = nullptr;
    DWORD (*serviceState)(BYTE* peer, const BYTE* uuid, const char* name, char* portText) = nullptr;
    // Whether the manager has no link up (the keep-awake timer lets the system sleep then).
    bool (*managerIdle)() = nullptr;
    // A link went down: the objects of links outside programs reported go with their peer's
    // connection. Called under the manager's lock.
    void (*linksEnded)() = nullptr;
};

void SetRemDevHooks(const RemDevHooks& hooks);

// The hooks' answers, with their defaults.
bool RemDevInquiryRunning();
void RemDevStopInquiry();
DWORD RemDevInquiryWithConnsUp();
DWORD RemDevMaxSimultConnections();
void RemDevUnnamedDeviceName(char* name, size_t size);
void RemDevReportFound(const BYTE* addr, const BYTE* devClass, const char* name, DWORD connected);
bool RemDevPassesInquiryFilter(const BYTE* addr, const BYTE* devClass, const char* name);
void RemDevReportLost(const BYTE* addr);
void RemDevUpdateSendTo();
DWORD RemDevApplicationState(const BYTE* peer, const BYTE* uuid, const char* name, char* portText);
DWORD RemDevServiceState(BYTE* peer, const BYTE* uuid, const char* name, char* portText);
bool RemDevManagerIdle();
void RemDevLinksEnded();
