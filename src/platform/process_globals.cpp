#include "platform/process_globals.h"

bool UseWideFileApi = true;
UINT AnsiCodePage = 65001;
UINT Utf8CodePage = 65001;
