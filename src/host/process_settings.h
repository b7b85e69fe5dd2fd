// Process-wide settings set once at start-up, before any service starts, and only read after.
#pragma once

#include "win32/types.h"

// The NT-family flag: the wide file functions are used.
extern bool UseWideFileApi;
// The default ANSI code page of the user's locale; 3 (the thread's code page) when it cannot
// be read.
extern UINT AnsiCodePage;
// 65001 when the system accepts it, else 1252.
extern UINT Utf8CodePage;

void InitProcessSettings();
