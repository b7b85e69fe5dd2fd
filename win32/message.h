// Window messages: per-thread message queues, hidden windows with window procedures, window
// and thread timers, and the message loop functions.
//
// Each thread gets its queue on its first message call, or when something is posted to it.
// SendMessageA to a window of another thread queues the call and waits for its result; the
// target thread runs it inside GetMessageA, PeekMessageA or its own SendMessageA, and the
// waiting sender meanwhile runs calls sent to itself, so two threads sending to each other do
// not deadlock. A thread's queue, its windows and its timers go with the thread; a send still
// waiting then gets 0.
//
// Timers are generated only while their thread asks for messages, after its posted messages,
// earliest due first. One WM_TIMER stands for however many periods passed while the thread was
// not pumping, and the timer keeps its phase. Time is the current clock's (win32/clock.h), so
// under a fake clock a timer is due once FakeClock::Advance moved the time past it.
// Windows are created without WM_NCCREATE; WM_CREATE carries the CREATESTRUCTA.
#pragma once

#include "win32/types.h"

struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HMENU__;
using HMENU = HMENU__*;
using ATOM = WORD;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};

struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

// lParam of WM_COPYDATA. Layout of the 32-bit ABI where the sender is 32-bit; here the pointer
// is the process's own.
struct COPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    PVOID lpData;
};
using PCOPYDATASTRUCT = COPYDATASTRUCT*;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_WININICHANGE = 0x001A;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// wParam of WM_POWERBROADCAST.
inline constexpr WPARAM PBT_APMQUERYSUSPEND = 0x0000;
inline constexpr WPARAM PBT_APMQUERYSUSPENDFAILED = 0x0002;
inline constexpr WPARAM PBT_APMSUSPEND = 0x0004;
inline constexpr WPARAM PBT_APMRESUMECRITICAL = 0x0006;
inline constexpr WPARAM PBT_APMRESUMESUSPEND = 0x0007;
inline constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x0012;
inline constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;
// wParam of WM_DEVICECHANGE.
inline constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
// wParam of WM_WTSSESSION_CHANGE.
inline constexpr WPARAM WTS_CONSOLE_CONNECT = 0x1;
inline constexpr WPARAM WTS_CONSOLE_DISCONNECT = 0x2;
inline constexpr WPARAM WTS_SESSION_LOGON = 0x5;
inline constexpr WPARAM WTS_SESSION_LOGOFF = 0x6;
inline constexpr WPARAM WTS_SESSION_LOCK = 0x7;
inline constexpr WPARAM WTS_SESSION_UNLOCK = 0x8;
// lParam of WM_ENDSESSION / WM_QUERYENDSESSION.
inline constexpr LPARAM ENDSESSION_LOGOFF = static_cast<LPARAM>(0x80000000u);

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_USERDATA = -21;
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr UINT USER_TIMER_MINIMUM = 10;

ATOM RegisterClassA(const WNDCLASSA* wc);
ATOM RegisterClassExA(const WNDCLASSEXA* wc);
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
// The window belongs to the calling thread; position, size, style and parent are kept only
// for WM_CREATE's CREATESTRUCTA. A WM_CREATE result of -1 fails the creation.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
// Sends WM_DESTROY, then WM_NCDESTROY, and removes the window and its timers. Only the owning
// thread may destroy a window.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// Windows of this process only; a null class or name matches any.
HWND FindWindowA(LPCSTR className, LPCSTR windowName);
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
// WM_CLOSE destroys the window, WM_QUERYENDSESSION answers TRUE; everything else gives 0.
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// A null window posts to the calling thread.
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// Filter: a null window takes every message of the thread, (HWND)-1 only thread messages; a
// range of 0..0 takes every message. GetMessageA returns 0 for WM_QUIT, -1 for a bad window.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
// WM_TIMER with a TimerProc in lParam calls the TimerProc; otherwise the window procedure.
LRESULT DispatchMessageA(const MSG* msg);

// With a window, the timer is (window, id): setting it again restarts it, and the result is
// non-zero on success. Without a window, a new thread timer is made (or the thread timer with
// that id restarted) and its id returned; WM_TIMER goes to the thread with the TimerProc.
// An elapse below USER_TIMER_MINIMUM is raised to it.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);
