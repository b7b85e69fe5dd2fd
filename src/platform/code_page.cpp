#include "platform/code_page.h"

#include "win32/codepage.h"
#include "win32/errors.h"

#include <algorithm>
#include <vector>

BOOL ConvertCodePage(LPCSTR source, UINT sourceCodePage, LPSTR dest, UINT destCodePage,
                     int destSize) {
    if (!dest || destSize <= 0)
        return FALSE;
    dest[0] = '\0';
    int wideUnits = MultiByteToWideChar(sourceCodePage, 0, source, -1, nullptr, 0);
    if (wideUnits == 0)
        return FALSE;
    std::vector<WCHAR> wide(static_cast<size_t>(wideUnits) + 1);
    if (MultiByteToWideChar(sourceCodePage, 0, source, -1, wide.data(), wideUnits) == 0)
        return FALSE;
    // The -1 length carries the NUL across; a text that does not fit converts to nothing.
    if (WideCharToMultiByte(destCodePage, 0, wide.data(), -1, dest, destSize, nullptr, nullptr) ==
        0) {
        dest[0] = '\0';
        return FALSE;
    }
    dest[destSize - 1] = '\0';
    return TRUE;
}

BOOL ConvertString(LPCSTR source, UINT sourceCodePage, LPSTR dest, UINT destCodePage,
                   int destSize) {
    return ConvertCodePage(source, sourceCodePage, dest, destCodePage, destSize);
}

HRESULT ConvertCodePageToBstr(LPCSTR source, UINT sourceCodePage, BSTR* out, UINT destCodePage,
                              int destSize) {
    char buffer[MAX_PATH] = {};
    ConvertCodePage(source, sourceCodePage, buffer, destCodePage, std::min(destSize, MAX_PATH));
    int units = MultiByteToWideChar(CP_ACP, 0, buffer, -1, nullptr, 0);
    std::vector<WCHAR> wide(static_cast<size_t>(std::max(units, 1)), u'\0');
    if (units > 0)
        MultiByteToWideChar(CP_ACP, 0, buffer, -1, wide.data(), units);
    *out = SysAllocString(wide.data());
    return *out ? S_OK : E_OUTOFMEMORY;
}
