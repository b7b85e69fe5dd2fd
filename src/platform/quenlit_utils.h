// A hold on the suite's resource library "Quenlit.dll": the first holder loads it, the last
// one frees it. Holders are made and dropped on any thread; the shared count and handle change
// under one lock. A holder made while the library cannot be loaded takes no reference, and
// its end leaves the count alone (the next holder tries the load again). The library's
// resources are looked up through GetHandle() while a holder lives.
#pragma once

#include "win32/types.h"

class CQuenlitUtils {
  public:
    CQuenlitUtils();
    virtual ~CQuenlitUtils();
    CQuenlitUtils(const CQuenlitUtils&) = delete;
    CQuenlitUtils& operator=(const CQuenlitUtils&) = delete;

    virtual BOOL IsLoaded() const;
    // The resource library's module handle, 0 when it is not loaded.
    virtual HMODULE GetHandle() const;

    // The number of holders that hold a reference now.
    static int ReferenceCount();

  private:
    bool m_holdsReference = false;
};
