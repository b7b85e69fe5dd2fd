// STAND-IN: see standin_printing.h.
#include "profiles/printing/standin_printing.h"


CBtBipService::CBtBipService(const BYTE* guid, DWORD printMode)
    : StandinService(printMode ? "CBtBipService(print)" : "CBtBipService", nullptr, guid),
      m_printMode(printMode) {}
CBtBppService::CBtBppService() : StandinService("CBtBppService", nullptr, nullptr) {}
