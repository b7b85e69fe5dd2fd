// zorianctl's side of the radio's administration channel, and the words for a radio that
// cannot be reached.
#pragma once

#include "win32/types.h"

#include <string>
#include <vector>

namespace zorianctl {

// Why the radio at socketPath cannot be reached (ConnectRadio's error), in words with the code,
// and what to do about it.
std::string Unreachable(const std::string& socketPath, DWORD error);

// Runs one administration command; true with its whole output (every part of a long listing),
// or false with the reason in `out`.
bool AdminCommand(const std::string& socketPath, const std::vector<std::string>& words,
                  std::string& out);

}  // namespace zorianctl
