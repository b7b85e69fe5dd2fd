// STAND-IN support for the profile classes not built yet: each family's stand-in classes
// (profiles/<family>/standin_<family>.*) have the names, constructor arguments and operations the
// connection manager uses, and record what is done to them (construction, start, connect,
// deletion) in one log that tests and the test agent read. A family's real classes replace its
// stand-in file; this file goes with the last of them.
#pragma once

#include "profiles/base/bt_app.h"
#include "profiles/base/bt_service.h"

#include <functional>
#include <string>
#include <vector>

namespace profile_standin {
// One line per event, e.g. "new CBtOppService", "start CBtOppService", "delete CBtOppService".
std::vector<std::string> Log();
void ClearLog();
// Called with every new line, on the thread that logs it (the test agent's events).
void SetObserver(std::function<void(const std::string&)> observer);
void Record(const std::string& line);
// The result the next starts (or connects) of `className` return; 0 by default.
void SetStartResult(const std::string& className, BtResult result);
BtResult StartResult(const std::string& className);
// Resets the log, every switch and what families reset with it.
void Reset();
// A family's own state that Reset clears too.
void AddResetHook(void (*hook)());
}  // namespace profile_standin

// A recording service: logs its construction, start, configuration re-read and deletion.
class StandinService : public CBtService {
  public:
    StandinService(const char* className, void* owner, const BYTE* guid);
    ~StandinService() override;

    BtResult Start();
    void ReadConfig();
    // Object push, file transfer and imaging servers: the user's answer to a held request.
    void EventAuthorization(LONG session, LONG event, LONG answer, const WCHAR* path);

  protected:
    std::string m_className;
    CBTServiceCfg m_cfg;
};

// A recording client application: logs its construction, start and deletion; its link is up as
// soon as it starts.
class StandinApp : public CBtApp {
  public:
    StandinApp(const char* className, void* owner, const BYTE* peer, const BYTE* guid,
               const char* serviceName);
    ~StandinApp() override;

    BtResult Start();

  protected:
    std::string m_className;
    CBTAppCfg m_cfg;
};
