#include "platform/run_program.h"

#include "platform/os_class.h"

#include "win32/file_find.h"
#include "win32/handle.h"
#include "win32/library.h"
#include "win32/process.h"
#include "win32/sync.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxCommandLine = 259;
constexpr size_t kMaxProgramAndArguments = 256;

bool FileExists(const std::string& path) {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(path.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return true;
}

BOOL Start(const std::string& program, const std::vector<std::string>& argv, DWORD waitMs) {
    PROCESS_INFORMATION pi{};
    if (!win32::CreateProcessWithArguments(program, argv, nullptr, &pi))
        return 0;
    if (waitMs != 0)
        WaitForSingleObject(pi.hProcess, waitMs);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return 1;
}

}  // namespace

BOOL RunDllEntry(LPCSTR entryText, LPCSTR libraryPath, DWORD waitMs, BOOL sixteenBitHost) {
    if (!libraryPath || !entryText)
        return 0;
    if (!FileExists(win32::SuiteLibraryPath(libraryPath)))
        return 0;
    const char* host = sixteenBitHost ? "RUNDLL.EXE" : "RUNDLL32.EXE";
    // The Windows command line would be "<host> <library>,<entry text>"; keep its limit rather
    // than cut the entry's text short.
    if (std::strlen(host) + 1 + std::strlen(libraryPath) + 1 + std::strlen(entryText) >
        kMaxCommandLine)
        return 0;
    std::string entry(entryText);
    std::string argumentText;
    size_t blank = entry.find(' ');
    if (blank != std::string::npos) {
        argumentText = entry.substr(blank + 1);
        entry.resize(blank);
    }
    std::vector<std::string> argv{host, std::string(libraryPath) + "," + entry};
    if (!argumentText.empty())
        argv.push_back(argumentText);
    return Start(host, argv, waitMs);
}

BOOL RunProgram(LPCSTR programPath, LPCSTR arguments, DWORD waitMs) {
    if (!programPath)
        return 0;
    if (std::strlen(programPath) + (arguments ? std::strlen(arguments) : 0) >
        kMaxProgramAndArguments)
        return 0;
    if (!FileExists(programPath))
        return 0;
    std::string program(programPath);
    // The file search found it relative to the current folder; run that file, not a suite one.
    if (program.find('/') == std::string::npos)
        program = "./" + program;
    std::vector<std::string> argv{programPath};
    if (arguments)
        for (auto& a : win32::SplitArguments(arguments))
            argv.push_back(std::move(a));
    return Start(program, argv, waitMs);
}

BOOL OpenControlPanelApplet(BOOL flag, WORD page, LPCSTR text) {
    std::string entry = "Control_RunDLL Torvis.cpl ";
    if (GetOsClass() == kOsWin98)
        entry += "@0,";
    char tail[MAX_PATH];
    std::snprintf(tail, sizeof tail, "\",%d,%d,%s,\"", flag ? 4 : 5, page, text ? text : "");
    entry += tail;
    // shell32 of the system folder; libraries come from the suite folder whatever the path.
    return RunDllEntry(entry.c_str(), "shell32.dll", 0, FALSE);
}
