// A library loaded by name for the life of the object.
#pragma once

#include "win32/library.h"
#include "win32/types.h"

class CDllUtils {
  public:
    // Loads the library; when that fails and `showError` is set, tells the user in a message
    // box. A null name, or one of 260 characters or more, gives an object that is not loaded.
    CDllUtils(LPCSTR name, bool showError, bool freeOnDestruction);
    virtual ~CDllUtils();
    CDllUtils(const CDllUtils&) = delete;
    CDllUtils& operator=(const CDllUtils&) = delete;

    virtual BOOL IsLoaded() const;
    virtual HMODULE GetHandle() const;
    // 0 when the library is not loaded, the name is null or there is no such export.
    virtual FARPROC GetProcAddress(LPCSTR name) const;

  private:
    char m_name[MAX_PATH];
    HMODULE m_module;
    bool m_freeOnDestruction;
};
