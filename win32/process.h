// Programs: CreateProcessA starts a program with posix_spawn and an argument vector, never
// through a shell. The command line is split into arguments by the Windows rules (see
// SplitCommandLine). A program given by a bare name, without a folder, is looked up in the
// suite folder (win32/library.h) with its name lower-cased and ".exe" dropped, never on PATH:
// "RUNDLL32.EXE" runs <suite folder>/rundll32. The child inherits the standard streams and
// the environment (or the given environment block). A process handle is signalled when the
// program ends; its exit code is the program's, or 128 + the signal that ended it.
#pragma once

#include "win32/types.h"

#include <string>
#include <string_view>
#include <vector>

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Start-up information, inherited handles and creation flags are accepted and not used; the
// thread handle is a second handle on the process. ERROR_FILE_NOT_FOUND when the program does
// not exist; ERROR_INVALID_PARAMETER for an empty command.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);
// STILL_ACTIVE (259) while the program runs.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

namespace win32 {
// Splits a Windows command line: arguments are separated by blanks and tabs outside double
// quotes; a double quote starts or ends a quoted part (inside one, "" is a literal quote);
// 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal quote; other
// backslashes are literal. The first argument (the program) ends at the first blank outside
// quotes and its quotes are removed, with no backslash rules, as Windows reads it.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);
// Splits the arguments that follow the program name, by the rules above.
std::vector<std::string> SplitArguments(std::string_view arguments);
// The file a program name runs: paths as they are, bare names from the suite folder.
std::string ResolveProgram(std::string_view program);
// CreateProcessA with the argument vector given as it is (argv[0] included): nothing is split
// or joined on the way to the program. `program` is resolved by ResolveProgram.
BOOL CreateProcessWithArguments(std::string_view program, const std::vector<std::string>& argv,
                                LPCSTR currentDirectory, LPPROCESS_INFORMATION processInformation);
}  // namespace win32
