// STAND-IN for the printing and imaging services (see profiles/base/standin.h).
#pragma once

#include "profiles/base/standin.h"

class CBtHcrpService : public StandinService {
  public:
    CBtHcrpService(void* owner, const BYTE* uuid);
    // Non-zero when the print service failed to restart after a change.
    int ReadConfig();
};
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
