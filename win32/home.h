// The folder that holds one instance's state (registry hives, key containers, inbox and work
// folders): $MORVANE_HOME, else $XDG_DATA_HOME/morvane, else $HOME/.local/share/morvane.
#pragma once

#include <string>

// Returns the folder, creating it (and missing parents) with mode 0700 when it does not exist.
// The environment is read on every call so that tests can point each test at a fresh folder.
std::string MorvaneHomeDir();
