// The RFCOMM <-> TCP bridge of zorianctl: joins RFCOMM connections of a controller on the
// virtual radio to TCP connections on 127.0.0.1, so that programs speaking TCP (outside OBEX
// tools among them) talk to the radio's devices.
//
// listen: TCP clients of 127.0.0.1:<tcp-port> each become an RFCOMM client connection from the
//   bridge's controller to <peer>'s server channel.
// serve:  the bridge listens on a server channel of its controller (optionally published in an
//   SDP record) and joins each RFCOMM client that connects to a new TCP connection to
//   127.0.0.1:<tcp-port>.
//
// Data flows both ways with a bounded buffer per direction: a side that does not take data stops
// the bridge reading the other side. An end on either side (TCP EOF or reset; RFCOMM close or
// link loss) ends the other side once what the ending side sent has been passed on.
//
// Threads: one. It owns every link and does all I/O; the ports' results come on its line to the
// radio daemon, which sits in its poll set beside the TCP sockets.
#pragma once

#include "drivers/zorianctl/bridge_options.h"

#include <string>

namespace zorianctl {

// Runs until SIGTERM or SIGINT (then 0) or until it cannot go on (then 1, with a reason on
// stderr). Prints one line beginning "bridging" on stdout once it is ready.
int RunBridge(const BridgeOptions& options, const std::string& socketPath);

}  // namespace zorianctl
