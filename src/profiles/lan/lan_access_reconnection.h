// CBtLanAccessReconnection: brings a PAN user's outgoing link back after a suspend or a radio
// loss. Suspend remembers the link; resume or the radio coming back starts a BTU timer that
// ticks every 5 seconds; at a tick with the radio up the link is asked for again, and after
// the seventh tick without the radio the reconnection gives up. One global object; its fields
// change under the connection manager's lock.
#pragma once

#include "stack/btu/btu.h"
#include "win32/types.h"

class CBtLanAccessReconnection {
  public:
    static constexpr uint32_t kTickSeconds = 5;
    static constexpr DWORD kMaxRetries = 6;
    static constexpr DWORD kPauseBeforeConnectMs = 3000;
    static constexpr size_t kServiceNameSize = 100;

    CBtLanAccessReconnection();

    // Starts (or restarts) the timer for 5 ticks.
    void StartTimer();
    void StopTimer();
    static void TimerCallback(TimerListEntry* entry);
    // Keeps a service name in m_ServiceName, cut at a character boundary to fit.
    void RememberName(const char* name);

    GUID m_ServiceGuid{};
    BYTE m_BdAddr[6] = {};
    DWORD m_bPending = 0;
    char m_ServiceName[kServiceNameSize] = {};
    TimerListEntry m_Timer{};
    DWORD m_Retries = 0;
    DWORD m_bInterrupted = 0;
    DWORD m_bTimerRunning = 0;
};

extern CBtLanAccessReconnection g_lanReconnection;
