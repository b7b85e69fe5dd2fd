// STAND-IN: see standin_printing.h.
#include "profiles/printing/standin_printing.h"

using profile_standin::Record;

CBtHcrpService::CBtHcrpService(void* owner, const BYTE* uuid)
    : StandinService("CBtHcrpService", owner, uuid) {}
int CBtHcrpService::ReadConfig() {
    Record("readconfig " + m_className);
    return static_cast<int>(profile_standin::StartResult(m_className + "::ReadConfig"));
}
CBtBipService::CBtBipService(const BYTE* guid, DWORD printMode)
    : StandinService(printMode ? "CBtBipService(print)" : "CBtBipService", nullptr, guid),
      m_printMode(printMode) {}
CBtBppService::CBtBppService() : StandinService("CBtBppService", nullptr, nullptr) {}
