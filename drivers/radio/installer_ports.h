// Where the radio finds the terminal of a host's virtual COM port: the host's device installer
// holds the master of each port's pseudo-terminal and hands a copy over on request (the
// installer's request 240, the reply's 4-byte status carrying the descriptor).
#pragma once

#include <cstdint>
#include <string>

namespace zorian {

// How long the radio waits for an installer's answer: its loop stands still meanwhile.
inline constexpr int kInstallerAnswerMs = 2000;

// The master of virtual COM port `number` from the installer of the instance folder `home`, or
// -1 when that installer is not there, is not this user's, or has no such port.
int OpenInstallerPortMaster(const std::string& home, uint8_t number);

// The instance folder of a process of this user, by the rule every program of the system follows
// ($MORVANE_HOME, else $XDG_DATA_HOME/morvane, else $HOME/.local/share/morvane), read from the
// environment it was started with; empty when the process is gone or not this user's.
std::string HomeOfProcess(int pid);

}  // namespace zorian
