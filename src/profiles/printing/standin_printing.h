// STAND-IN for the basic printing service (see profiles/base/standin.h).
#pragma once

#include "profiles/base/standin.h"

class CBtBppService : public StandinService {
  public:
    CBtBppService();
    BtResult StartService() { return Start(); }
};
