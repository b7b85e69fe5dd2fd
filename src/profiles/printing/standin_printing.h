// STAND-IN for the basic printing and imaging services (see profiles/base/standin.h).
#pragma once

#include "profiles/base/standin.h"

class CBtBipService : public StandinService {
  public:
    CBtBipService(const BYTE* guid, DWORD printMode);
    BtResult StartService() { return Start(); }
    DWORD m_printMode;
};
class CBtBppService : public StandinService {
  public:
    CBtBppService();
    BtResult StartService() { return Start(); }
};
