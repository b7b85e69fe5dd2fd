// zorianctl: looks at and changes the virtual radio of a running zoriand, and bridges RFCOMM
// connections of its controllers to TCP on 127.0.0.1.
#include "drivers/radio/codes.h"
#include "drivers/zorianctl/bridge.h"
#include "drivers/zorianctl/bridge_options.h"
#include "win32/device_socket.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void Usage(FILE* to) {
    std::fprintf(
        to,
        "usage: zorianctl [--socket PATH] list | links | create ADDRESS NAME [CLASS] |\n"
        "       attach|detach|enable|disable CONTROLLER | drop CONTROLLER PEER |\n"
        "       pin CONTROLLER PIN\n"
        "%s"
        "\n"
        "bridge listen: TCP clients of 127.0.0.1:TCP-PORT (0: any free port) each get an RFCOMM\n"
        "  connection from CONTROLLER to server channel CHANNEL of PEER (a device address).\n"
        "bridge serve: each RFCOMM client of CONTROLLER's server channel (--channel N, else one\n"
        "  given out by the radio) gets a TCP connection to 127.0.0.1:TCP-PORT. --uuid publishes\n"
        "  an SDP record of that 16-bit service class (with the OBEX protocol for OBEX classes\n"
        "  such as 0x1105 and 0x1106) named --name TEXT.\n"
        "  The bridge runs until SIGTERM or SIGINT; once ready it prints one line:\n"
        "    bridging tcp 127.0.0.1:PORT to rfcomm PEER channel N via CONTROLLER\n"
        "    bridging rfcomm CONTROLLER channel N to tcp 127.0.0.1:PORT\n"
        "  A peer that asks for authentication pairs with the PIN set by `pin CONTROLLER PIN`.\n",
        zorianctl::kBridgeUsage);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = win32::RadioSocketPath();
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--socket") {
        path = argv[2];
        first = 3;
    }
    if (first >= argc) {
        Usage(stderr);
        return 2;
    }
    const std::string command = argv[first];
    if (command == "--help" || command == "-h" || command == "help") {
        Usage(stdout);
        return 0;
    }
    if (command == "bridge") {
        std::string error;
        auto options = zorianctl::ParseBridgeOptions(
            std::vector<std::string>(argv + first + 1, argv + argc), error);
        if (!options) {
            std::fprintf(stderr, "zorianctl: %s\n", error.c_str());
            Usage(stderr);
            return 2;
        }
        return zorianctl::RunBridge(*options, path);
    }
    DWORD error = 0;
    auto conn = win32::ConnectRadio(path, {win32::DeviceKind::Admin, 0}, "", error);
    if (!conn) {
        std::fprintf(stderr, "zorianctl: no radio at %s (error %u)\n", path.c_str(), error);
        return 1;
    }
    std::vector<uint8_t> words;
    for (int i = first; i < argc; ++i) {
        const std::string w = argv[i];
        words.insert(words.end(), w.begin(), w.end());
        words.push_back(0);
    }
    win32::DeviceReply reply = conn->Control(zorian::req::kAdminCommand, words, 64 * 1024 - 64);
    std::fwrite(reply.out.data(), 1, reply.out.size(), reply.ok ? stdout : stderr);
    conn->Close();
    return reply.ok ? 0 : 1;
}
