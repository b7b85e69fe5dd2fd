// STAND-IN: see standin_printing.h.
#include "profiles/printing/standin_printing.h"

CBtBppService::CBtBppService() : StandinService("CBtBppService", nullptr, nullptr) {}
