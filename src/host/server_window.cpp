#include "host/server_window.h"

#include "automation/management_api.h"
#include "host/default_printer_change.h"
#include "host/device_change_source.h"
#include "host/manager_link.h"
#include "host/port_device_change.h"
#include "host/serial_port_cleanup.h"
#include "host/server_module.h"
#include "host/server_status.h"
#include "stack/driver/bt_stack.h"

namespace {

ServerWindowContext g_context;

// Main thread only. No resume acts before a suspend was seen.
struct PowerState {
    bool suspended = false;
    bool resumed = true;
} g_power;

constexpr WPARAM kPbtApmStandby = 5;
constexpr WPARAM kPbtApmResumeStandby = 8;
constexpr WPARAM kWtsRemoteConnect = 3;
constexpr WPARAM kWtsRemoteDisconnect = 4;

LRESULT OnPowerBroadcast(WPARAM event, LPARAM data) {
    switch (event) {
        case PBT_APMQUERYSUSPEND:
            // Only a query that allows asking the user goes to the stack.
            if ((data & 1) && !BtStack_QuerySuspend())
                return BROADCAST_QUERY_DENY;
            return TRUE;
        case PBT_APMSUSPEND:
        case kPbtApmStandby:
            if (!g_power.suspended) {
                g_power.suspended = true;
                g_power.resumed = false;
                BtStack_Suspend();
            }
            return TRUE;
        case PBT_APMRESUMESUSPEND:
        case kPbtApmResumeStandby:
        case PBT_APMRESUMEAUTOMATIC:
            if (!g_power.resumed) {
                g_power.suspended = false;
                g_power.resumed = true;
                BtStack_Resume();
            }
            return TRUE;
        default:
            return TRUE;
    }
}

void OnSessionChange(WPARAM change) {
    switch (change) {
        case WTS_CONSOLE_CONNECT:
        case kWtsRemoteConnect:
            Sleep(1000);
            if (g_context.startStack)
                g_context.startStack();
            break;
        case WTS_CONSOLE_DISCONNECT:
        case kWtsRemoteDisconnect:
            if (g_context.stopSequence)
                g_context.stopSequence();
            break;
        case WTS_SESSION_LOCK:
            HostManager::SessionLocked(true);
            break;
        case WTS_SESSION_UNLOCK:
            HostManager::SessionLocked(false);
            break;
        default:
            break;
    }
}

void QuitMainLoop() {
    DWORD mainThread = g_context.module ? g_context.module->MainThreadId() : GetCurrentThreadId();
    PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
}

}  // namespace

void SetServerWindowContext(const ServerWindowContext& context) {
    g_context = context;
}

void ResetServerWindowState() {
    g_power = PowerState{};
}

ATOM RegisterServerWindowClass(HINSTANCE instance) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &ServerWndProc;
    wc.hInstance = instance;
    wc.lpszClassName = "Morvane";
    return RegisterClassExA(&wc);
}

HWND CreateServerWindow(HINSTANCE instance) {
    return CreateWindowExA(0, "Morvane", "Krx Morvane", 0, 0, 0, 0, 0, nullptr, nullptr, instance,
                           nullptr);
}

LRESULT ServerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam == kDelayedDeviceTimer) {
                HostManager::DelayedDeviceExpire();
                return 0;
            }
            break;
        case WM_POWERBROADCAST:
            return OnPowerBroadcast(wParam, lParam);
        case WM_WTSSESSION_CHANGE:
            OnSessionChange(wParam);
            break;
        case WM_DEVICECHANGE:
            if (wParam == DBT_DEVNODES_CHANGED)
                OnDeviceNodesChanged(window);
            else
                OnPortDeviceChange(wParam, lParam);
            break;
        case WM_SETTINGCHANGE:
            OnDefaultPrinterChange();
            break;
        case WM_COPYDATA:
            if (HostManager::HandleCopyData(reinterpret_cast<HWND>(wParam),
                                            reinterpret_cast<COPYDATASTRUCT*>(lParam)))
                return TRUE;
            break;
        case WM_QUERYENDSESSION:
            CBTMApi::BroadcastDeviceStatus(0, 0);
            break;
        case WM_ENDSESSION:
            if (wParam) {
                if (g_context.stopSequence)
                    g_context.stopSequence();
                WriteServerStatus(0, 0);
            }
            break;
        case WM_SERVER_STOP:
            if (g_context.stopSequence)
                g_context.stopSequence();
            if (g_context.suspendClassObjects)
                g_context.suspendClassObjects();
            QuitMainLoop();
            break;
        case WM_SERVER_DEVICE_CHANGE:
            DeliverDeviceChanges(window);
            return 0;
        case WM_SERVER_START_STACK:
            if (g_context.startStack)
                g_context.startStack();
            return 0;
        default:
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
