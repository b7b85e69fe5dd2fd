// Code pages: UTF-8 (65001) and Windows-1252 built in. The ANSI code page (CP_ACP, and the
// OEM and thread code pages with it) is UTF-8.
//
// Results follow Windows: a source length of -1 converts through the terminating NUL and
// counts it; a destination size of 0 returns the size needed; a destination too small gives 0
// with ERROR_INSUFFICIENT_BUFFER; invalid UTF-8 becomes U+FFFD (one per maximal invalid
// sequence) unless MB_ERR_INVALID_CHARS asks for 0 with ERROR_NO_UNICODE_TRANSLATION; a lone
// surrogate becomes U+FFFD in UTF-8 unless WC_ERR_INVALID_CHARS. Characters that 1252 lacks
// become the default character ('?' unless given), without best-fit mappings.
#pragma once

#include "win32/types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x1;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceBytes, LPWSTR dest,
                        int destChars);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceChars, LPSTR dest,
                        int destBytes, LPCSTR defaultChar, BOOL* usedDefaultChar);
UINT GetACP();
UINT GetOEMCP();
BOOL IsValidCodePage(UINT codePage);
