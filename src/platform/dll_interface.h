// Base of the interfaces to optional system libraries: a subclass binds the entry points it
// needs and reports itself ready only when all of them were found.
#pragma once

#include "win32/library.h"
#include "win32/types.h"

#include <string>

class DLLInterface {
  public:
    explicit DLLInterface(LPCSTR path);
    virtual ~DLLInterface();
    DLLInterface(const DLLInterface&) = delete;
    DLLInterface& operator=(const DLLInterface&) = delete;

    // Loads the library and looks up every entry point; sets the ready flag; returns whether
    // the load succeeded and all were found.
    virtual BOOL Bind() = 0;
    // Frees the library; returns Free's result.
    virtual BOOL Unbind() = 0;

    // 1 when the library is loaded (now or before), else 0 with the error in LastError().
    BOOL Load();
    // 1 when it was loaded and the system freed it; the handle stays when the system refuses.
    BOOL Free();
    // 0 when the library is not loaded or has no such export.
    FARPROC GetProcAddress(LPCSTR name) const;

    bool IsReady() const { return m_ready != 0; }
    DWORD LastError() const { return m_lastError; }

  protected:
    HMODULE m_module = nullptr;
    std::string m_path;
    int m_ready = 0;
    DWORD m_lastError = 0;
};
