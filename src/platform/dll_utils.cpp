#include "platform/dll_utils.h"

#include "win32/errors.h"
#include "win32/message_box.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

CDllUtils::CDllUtils(LPCSTR name, bool showError, bool freeOnDestruction)
    : m_name{}, m_module(nullptr), m_freeOnDestruction(freeOnDestruction) {
    if (!name)
        return;
    DWORD error;
    // A longer name would be cut short and load some other library.
    if (std::strlen(name) >= sizeof m_name) {
        error = ERROR_INVALID_PARAMETER;
    } else {
        std::strcpy(m_name, name);
        m_module = ::LoadLibraryA(m_name);
        if (m_module)
            return;
        error = GetLastError();
    }
    if (showError) {
        char text[MAX_PATH + 64];
        std::snprintf(text, sizeof text, "The dll %s could not be loaded.\n[%d]", m_name,
                      static_cast<int>(error));
        MessageBoxA(nullptr, text, program_invocation_short_name, MB_OK);
    }
}

CDllUtils::~CDllUtils() {
    if (m_module && m_freeOnDestruction)
        ::FreeLibrary(m_module);
}

BOOL CDllUtils::IsLoaded() const {
    return m_module != nullptr;
}

HMODULE CDllUtils::GetHandle() const {
    return m_module;
}

FARPROC CDllUtils::GetProcAddress(LPCSTR name) const {
    if (!m_module || !name)
        return nullptr;
    return ::GetProcAddress(m_module, name);
}
