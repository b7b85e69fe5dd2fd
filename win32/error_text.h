// Error texts for the command-line tools: the cause in words with the number in brackets, so a
// user reads what went wrong and a script or a bug report still has the exact code.
#pragma once

#include <string>

#include "win32/types.h"

// "file not found (error 2)"; an unnamed code gives "error 1234".
std::string Win32ErrorText(DWORD error);

// "no such file or directory (errno 2)".
std::string ErrnoText(int error);
