// The administration channel's commands that act for a scripted peer on the driver's profile
// links: a remote-control key from an A/V sink, and a scripted HID device that connects, sends
// reports and unplugs; and a look at what a host's kernel got of its HID devices.
#pragma once

#include "drivers/radio/radio.h"

#include <optional>
#include <string>
#include <vector>

namespace zorian {

// The reply to one of these commands, or nullopt when the words are none of them.
std::optional<Reply> ProfileAdminCommand(Radio& radio, const std::vector<std::string>& words);

// The lines of zorianctl's help that describe them.
extern const char kProfileAdminHelp[];

}  // namespace zorian
