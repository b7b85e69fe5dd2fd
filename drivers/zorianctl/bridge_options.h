// The command line of `zorianctl bridge`: what to bridge, checked before anything is opened.
#pragma once

#include "drivers/radio/bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorianctl {

enum class BridgeMode {
    Listen,  // TCP clients on 127.0.0.1 reach a peer's RFCOMM server channel
    Serve,   // RFCOMM clients on our server channel reach a TCP server on 127.0.0.1
};

struct BridgeOptions {
    BridgeMode mode = BridgeMode::Listen;
    std::string controller;  // the bridge's own controller: an address or a name
    zorian::BdAddr peer;     // listen: the device whose channel is reached
    uint8_t channel = 0;     // listen: the peer's channel; serve: ours, 0 = allocate one
    uint16_t tcpPort = 0;    // listen: 0 = any free port; serve: the server's port
    std::optional<uint16_t> serviceClass;  // serve: publish an SDP record of this class
    std::string serviceName;               // serve: the record's service name
    bool create = false;  // make the controller when the radio has none of that address or name
};

extern const char kBridgeUsage[];

// Parses the words after "bridge"; nullopt with a one-line reason for anything else.
std::optional<BridgeOptions> ParseBridgeOptions(const std::vector<std::string>& words,
                                                std::string& error);

}  // namespace zorianctl
