#include "automation/text_args.h"

#include "win32/codepage.h"

HRESULT BstrToAnsi(BSTR text, char* out, size_t size) {
    if (!out || size == 0)
        return E_INVALIDARG;
    out[0] = '\0';
    const UINT length = SysStringLen(text);
    if (length == 0)
        return S_OK;
    const int needed = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0,
                                           nullptr, nullptr);
    if (needed <= 0 || static_cast<size_t>(needed) >= size)
        return E_INVALIDARG;
    WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), out, needed, nullptr, nullptr);
    out[needed] = '\0';
    return S_OK;
}

HRESULT CheckPathLength(BSTR text, size_t chars) {
    return SysStringLen(text) < chars ? S_OK : E_INVALIDARG;
}
