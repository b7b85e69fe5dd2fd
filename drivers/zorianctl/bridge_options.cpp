#include "drivers/zorianctl/bridge_options.h"

#include "drivers/cli/command_line.h"
#include "drivers/radio/radio.h"
#include "win32/device_frame.h"

namespace zorianctl {

const char kBridgeUsage[] =
    "  bridge listen CONTROLLER PEER CHANNEL TCP-PORT [--create]\n"
    "  bridge serve CONTROLLER TCP-PORT [--channel N] [--uuid CLASS [--name TEXT]] [--create]\n";

namespace {

constexpr unsigned kMaxChannel = 30;
constexpr size_t kMaxServiceName = 99;

bool Controller(const std::string& text, BridgeOptions& o, std::string& error) {
    if (text.empty() || text.size() > win32::frame::kMaxControllerText) {
        error = "a controller is an address or a name of 1 to " +
                std::to_string(win32::frame::kMaxControllerText) + " characters";
        return false;
    }
    o.controller = text;
    return true;
}

}  // namespace

std::optional<BridgeOptions> ParseBridgeOptions(const std::vector<std::string>& words,
                                                std::string& error) {
    BridgeOptions o;
    // --create may stand anywhere after the mode; the rest keep their places.
    std::vector<std::string> w;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0 && words[i] == "--create" && words[i - 1] != "--name")
            o.create = true;
        else
            w.push_back(words[i]);
    }
    if (w.empty()) {
        error = "bridge needs listen or serve";
        return std::nullopt;
    }
    if (w[0] == "listen") {
        o.mode = BridgeMode::Listen;
        if (w.size() != 5) {
            error = "bridge listen needs CONTROLLER PEER CHANNEL TCP-PORT";
            return std::nullopt;
        }
        if (!Controller(w[1], o, error))
            return std::nullopt;
        auto peer = zorian::BdAddr::Parse(w[2]);
        if (!peer || zorian::Radio::Reserved(*peer)) {
            error = "bad peer address: " + w[2];
            return std::nullopt;
        }
        o.peer = *peer;
        auto channel = zorian::cli::Number(w[3], 1, kMaxChannel);
        if (!channel) {
            error = "bad channel (1 to 30): " + w[3];
            return std::nullopt;
        }
        o.channel = static_cast<uint8_t>(*channel);
        auto port = zorian::cli::Number(w[4], 0, 65535);
        if (!port) {
            error = "bad TCP port (0 to 65535, 0 = any): " + w[4];
            return std::nullopt;
        }
        o.tcpPort = static_cast<uint16_t>(*port);
        return o;
    }
    if (w[0] == "serve") {
        o.mode = BridgeMode::Serve;
        if (w.size() < 3) {
            error = "bridge serve needs CONTROLLER TCP-PORT";
            return std::nullopt;
        }
        if (!Controller(w[1], o, error))
            return std::nullopt;
        auto port = zorian::cli::Number(w[2], 1, 65535);
        if (!port) {
            error = "bad TCP port (1 to 65535): " + w[2];
            return std::nullopt;
        }
        o.tcpPort = static_cast<uint16_t>(*port);
        bool named = false;
        for (size_t i = 3; i < w.size(); i += 2) {
            if (i + 1 >= w.size()) {
                error = w[i] + " needs a value";
                return std::nullopt;
            }
            const std::string& value = w[i + 1];
            if (w[i] == "--channel") {
                auto channel = zorian::cli::Number(value, 1, kMaxChannel);
                if (!channel) {
                    error = "bad channel (1 to 30): " + value;
                    return std::nullopt;
                }
                o.channel = static_cast<uint8_t>(*channel);
            } else if (w[i] == "--uuid") {
                auto uuid = zorian::cli::Number(value, 1, 0xFFFF, 16);
                if (!uuid) {
                    error = "bad service class (a 16-bit UUID such as 0x1106): " + value;
                    return std::nullopt;
                }
                o.serviceClass = static_cast<uint16_t>(*uuid);
            } else if (w[i] == "--name") {
                if (value.empty() || value.size() > kMaxServiceName) {
                    error = "a service name has 1 to 99 bytes";
                    return std::nullopt;
                }
                o.serviceName = value;
                named = true;
            } else {
                error = "unknown option: " + w[i];
                return std::nullopt;
            }
        }
        if (named && !o.serviceClass) {
            error = "--name needs --uuid";
            return std::nullopt;
        }
        if (o.serviceClass && !named)
            o.serviceName = "TCP bridge";
        return o;
    }
    error = "bridge needs listen or serve, not " + w[0];
    return std::nullopt;
}

}  // namespace zorianctl
