// The server's hidden window on the main thread: where the process's notifications arrive (power,
// session, device changes, settings, end of session, external applications' reports, the stop
// request) and where its window timer runs.
#pragma once

#include "win32/windows.h"

class CServerModule;
class ServerStackControl;

// Other programs may send it: stop the server.
inline constexpr UINT WM_SERVER_STOP = WM_USER + 1;
// Private: start the stack on the main thread, whose message loop runs the stack's timer.
inline constexpr UINT WM_SERVER_START_STACK = WM_APP + 1;
inline constexpr UINT_PTR kDelayedDeviceTimer = 1;
inline constexpr UINT kDelayedDeviceTimerMs = 1000;

// What the window procedure acts on; set before the window is made.
struct ServerWindowContext {
    CServerModule* module = nullptr;
    // Runs the stack's start on the main thread and the stop sequence on the calling thread.
    void (*startStack)() = nullptr;
    void (*stopSequence)() = nullptr;
    void (*suspendClassObjects)() = nullptr;
};
void SetServerWindowContext(const ServerWindowContext& context);

ATOM RegisterServerWindowClass(HINSTANCE instance);
// The hidden window "Krx Morvane" of class "Morvane"; never shown.
HWND CreateServerWindow(HINSTANCE instance);
LRESULT ServerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The power flags, for tests that start over.
void ResetServerWindowState();
