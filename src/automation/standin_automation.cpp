// STAND-IN: see standin_automation.h.
#include "automation/standin_automation.h"

#include <mutex>

namespace automation_standin {
namespace {
// Never destroyed: the manager's own static destructor still deletes stand-ins that log.
std::mutex& Lock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<std::string>& Lines() {
    static auto* lines = new std::vector<std::string>;
    return *lines;
}
std::function<void(const std::string&)>& Observer() {
    static auto* observer = new std::function<void(const std::string&)>;
    return *observer;
}
void Record(const std::string& line) {
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard g(Lock());
        Lines().push_back(line);
        observer = Observer();
    }
    if (observer)
        observer(line);
}
}  // namespace

void SetObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard g(Lock());
    Observer() = std::move(observer);
}

std::vector<std::string> Log() {
    std::lock_guard g(Lock());
    return Lines();
}
void ClearLog() {
    std::lock_guard g(Lock());
    Lines().clear();
}
}  // namespace automation_standin
