// The environment another process of this user was started with, as /proc shows it: what the
// radio learns of a host (its instance folder, its sound server) from the host's process.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace zorian {

using Environment = std::map<std::string, std::string>;

// The names set to a non-empty value; nullopt when the process is gone, is not this user's, or
// its environment is larger than the radio reads (1 MB). Pid 0 is this process.
std::optional<Environment> EnvironmentOfProcess(int pid);

// The value of `name`, or null when it is not set.
inline const char* EnvironmentValue(const Environment& env, const char* name) {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
}

}  // namespace zorian
