// "ServerStatus" and "ServerId" under the current user's Software\Kelvorn\BtConfig\General:
// 2 and the process id while the server runs, both 0 after it stopped. Nothing is written when
// the key cannot be opened.
#pragma once

#include "win32/types.h"

void WriteServerStatus(DWORD status, DWORD serverId);
