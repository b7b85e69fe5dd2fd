// Code-page conversions of NUL-terminated texts, through UTF-16. The destination is never
// written past its size and always ends NUL-terminated: it is left empty when the source is
// not valid in its code page or when the converted text (with its NUL) does not fit.
#pragma once

#include "win32/com/bstr.h"
#include "win32/errors.h"
#include "win32/types.h"

// TRUE when the text was converted, FALSE when the destination was left empty. A destination
// size of 0 (or a null destination) writes nothing.
BOOL ConvertCodePage(LPCSTR source, UINT sourceCodePage, LPSTR dest, UINT destCodePage,
                     int destSize);
// The same; callers use it for the ANSI code page to UTF-8.
BOOL ConvertString(LPCSTR source, UINT sourceCodePage, LPSTR dest, UINT destCodePage, int destSize);
// Converts into a 260-byte buffer (destSize above 260 counts as 260) and returns the result
// as a new BSTR, widened with the ANSI code page, which the caller frees with SysFreeString.
// E_OUTOFMEMORY (and a null BSTR) when it cannot be allocated.
HRESULT ConvertCodePageToBstr(LPCSTR source, UINT sourceCodePage, BSTR* out, UINT destCodePage,
                              int destSize);
