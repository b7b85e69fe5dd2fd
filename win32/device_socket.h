// The default device connection: a UNIX stream socket to the radio daemon.
//
// The socket is "<radio folder>/socket". The radio folder is $MORVANE_RADIO_DIR, else
// $XDG_RUNTIME_DIR/zorian, else /tmp/zorian-<uid>; it must belong to this user and be closed to
// everyone else (mode 0700), on both the daemon's side and the client's, so that neither talks
// to a socket another user could have put there. The daemon also checks each client's user id.
#pragma once

#include "win32/device.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <sys/types.h>

namespace win32 {

std::string RadioFolder();
std::string RadioSocketPath();

// Creates the folder (0700) when missing; refuses (false, with a reason) one that belongs to
// another user or that others can enter.
bool PrepareRadioFolder(const std::string& folder, std::string& reason);
// Accepts an existing folder only when it belongs to this user and is 0700 or stricter.
bool CheckRadioFolder(const std::string& folder, std::string& reason);

// The controller a host process binds its handles to: $MORVANE_CONTROLLER (an address
// "aa:bb:cc:dd:ee:ff" or a name), else $MORVANE_INSTANCE, else "default". The daemon creates a
// controller of that address or name when it has none.
std::string RadioControllerName();

// Opens a stream socket to the daemon at socketPath, with the checks every connection to it
// makes: the socket's folder is this user's alone and the daemon runs as this user. The socket,
// or -1 with error set (ERROR_FILE_NOT_FOUND when no daemon is there, ERROR_ACCESS_DENIED when
// the folder or the daemon is not this user's, ERROR_INVALID_NAME for a path too long).
int OpenRadioSocket(const std::string& socketPath, DWORD& error);
// Sends all the bytes, `head` then `body` (a frame's header and what follows it, sent as they
// lie, without being joined first); false once the socket fails.
bool SendAll(int fd, std::span<const uint8_t> head, std::span<const uint8_t> body = {});
// One send of what is left of `head` then `body` after the first `done` bytes of the two: what
// send returns (MSG_NOSIGNAL).
ssize_t SendRest(int fd, std::span<const uint8_t> head, std::span<const uint8_t> body, size_t done);

// Connects to the daemon at socketPath and introduces the device; null with error set when the
// daemon is not there (ERROR_FILE_NOT_FOUND), refuses the device, or the folder is unsafe
// (ERROR_ACCESS_DENIED).
std::shared_ptr<DeviceConnection> ConnectRadio(const std::string& socketPath,
                                               const DeviceName& name,
                                               const std::string& controller, DWORD& error);

}  // namespace win32
