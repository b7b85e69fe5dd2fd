// Libraries: LoadLibraryA maps a Windows library name to a shared library of the suite and
// loads it from the suite folder only, never from a search path. The directory part of the
// name is ignored, the rest lower-cased and a ".dll" ending dropped: "C:\X\Quenlit.DLL" loads
// <suite folder>/libquenlit.so. The suite folder is the build's suite/ output folder
// (MORVANE_SUITE_DIR in the generated build_paths.h), or the environment variable of the same
// name when it is set (tests and installed copies).
#pragma once

#include "win32/types.h"

#include <string>
#include <string_view>

// Windows declares it as returning INT_PTR; void() is the one function type that converts to
// any other without a cast-function-type warning, and callers always cast it to the export's
// real type.
using FARPROC = void (*)();

inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// ERROR_MOD_NOT_FOUND when there is no such library; ERROR_BAD_EXE_FORMAT when it exists
// but does not load. Loading a library again returns the same handle and counts a reference.
HMODULE LoadLibraryA(LPCSTR name);
// Drops one reference; the library is unloaded with the last.
BOOL FreeLibrary(HMODULE module);
// ERROR_PROC_NOT_FOUND for a missing export or an export ordinal (not supported).
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// A library loaded by LoadLibraryA; a null name gives the program's own module handle.
HMODULE GetModuleHandleA(LPCSTR name);
// The path of a loaded library, or of the program for a null module; returns the length
// copied without the NUL; when it does not fit, copies what fits (NUL-terminated) and returns
// `size` with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size);

namespace win32 {
std::string SuiteDirectory();
// The file a library name maps to, e.g. "shell32.dll" -> "<suite>/libshell32.so".
std::string SuiteLibraryPath(std::string_view name);
}  // namespace win32
