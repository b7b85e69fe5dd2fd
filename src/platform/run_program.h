// Starting helper programs and library entry points. Nothing goes through a shell: the
// program receives an argument vector. Library entry points run in the suite's DLL host
// program ("rundll32" in the suite folder, or "rundll" for the 16-bit host), which loads the
// library by name from the suite folder and calls the entry as
// void entry(HWND, HINSTANCE, LPSTR argumentText, int show).
#pragma once

#include "win32/types.h"

// Runs `entryText` (the entry's name, then optionally a blank and the text handed to the
// entry) of the library through the DLL host. 1 when the host started, else 0: a null entry or
// library, a library not in the suite folder, a command line over 259 characters, or a host
// that does not start. Waits up to `waitMs` for the host to end (0: not at all; INFINITE:
// until it ends); the host's exit code is not looked at.
BOOL RunDllEntry(LPCSTR entryText, LPCSTR libraryPath, DWORD waitMs, BOOL sixteenBitHost);

// Runs a program with its arguments (Windows quoting rules, or none when `arguments` is null).
// 1 when it started, else 0: a null path, path and arguments together over 256 characters,
// a program that does not exist or does not start. Waits as RunDllEntry does.
BOOL RunProgram(LPCSTR programPath, LPCSTR arguments, DWORD waitMs);

// Opens the suite's control-panel applet on a page (through shell32's Control_RunDLL entry).
// `flag` picks the applet's mode 4 (set) or 5; `page` and `text` go to the applet.
BOOL OpenControlPanelApplet(BOOL flag, WORD page, LPCSTR text);
