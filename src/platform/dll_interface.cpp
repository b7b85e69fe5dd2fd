#include "platform/dll_interface.h"

#include "win32/errors.h"

DLLInterface::DLLInterface(LPCSTR path) : m_path(path ? path : "") {}

DLLInterface::~DLLInterface() {
    Free();
}

BOOL DLLInterface::Load() {
    if (m_module)
        return 1;
    m_module = ::LoadLibraryA(m_path.c_str());
    if (!m_module) {
        m_lastError = GetLastError();
        return 0;
    }
    return 1;
}

BOOL DLLInterface::Free() {
    if (!m_module || !::FreeLibrary(m_module))
        return 0;
    m_module = nullptr;
    return 1;
}

FARPROC DLLInterface::GetProcAddress(LPCSTR name) const {
    if (!m_module || !name)
        return nullptr;
    return ::GetProcAddress(m_module, name);
}
