// Process-wide values that the host sets once at start-up (InitProcessSettings), before any
// service starts, and that the file layer and the services only read afterwards.
#pragma once

#include "win32/types.h"

// The NT-family flag: paths go to the wide file functions unchanged; else through AnsiCodePage.
extern bool UseWideFileApi;
// The default ANSI code page of the user's locale; 3 (the thread's code page) when the host
// cannot read it.
extern UINT AnsiCodePage;
// 65001 when the system accepts it, else 1252.
extern UINT Utf8CodePage;
