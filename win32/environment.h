// The process environment, as Windows programs read and change it.
#pragma once

#include "win32/types.h"

// The length copied (without the NUL) when it fits; otherwise the size needed (with the NUL)
// and nothing copied; 0 with ERROR_ENVVAR_NOT_FOUND when the variable is unset.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
// A null value removes the variable.
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
