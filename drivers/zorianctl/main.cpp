// zorianctl: looks at and changes the virtual radio of a running zoriand, and bridges RFCOMM
// connections of its controllers to TCP on 127.0.0.1.
#include "drivers/cli/command_line.h"
#include "drivers/radio/bytes.h"
#include "drivers/radio/profile_admin.h"
#include "drivers/radio/radio.h"
#include "drivers/zorianctl/admin_client.h"
#include "drivers/zorianctl/bridge.h"
#include "drivers/zorianctl/bridge_options.h"
#include "win32/device_socket.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr char kProgram[] = "zorianctl";
constexpr size_t kMaxPin = 16;

void Help() {
    std::printf(
        "Usage: zorianctl [--socket PATH] COMMAND [ARGUMENT]...\n"
        "Look at the virtual Bluetooth radio that zoriand serves and change it, or bridge\n"
        "RFCOMM connections of its controllers to TCP on 127.0.0.1.\n"
        "\n"
        "A CONTROLLER is named by its address (00:11:22:33:44:55) or by its name when no other\n"
        "controller has that name.\n"
        "\n"
        "Commands:\n"
        "  list [CONTROLLER]          the controllers, one line each (see below)\n"
        "  links                      the links between controllers: the two addresses, the\n"
        "                             side that paged (master) and the connections using it\n"
        "  create ADDRESS NAME [CLASS]\n"
        "                             a controller whose stack runs from the start; CLASS is\n"
        "                             its class of device in hex (default 000104); the\n"
        "                             addresses 00:00:00:00:00:00 and FF:FF:FF:FF:FF:FF are\n"
        "                             reserved\n"
        "  remove CONTROLLER          takes a controller that no host uses off the radio\n"
        "  attach | detach CONTROLLER plugs the controller in or pulls it out\n"
        "  enable | disable CONTROLLER\n"
        "                             switches its radio on or off\n"
        "  drop CONTROLLER PEER       ends the link between two controllers (link loss)\n"
        "  pin CONTROLLER PIN         a fixed PIN (1 to 16 bytes) the controller pairs with\n"
        "  manufacturer CONTROLLER N  the manufacturer number its version information gives\n"
        "                             (0 to 65535; decimal, or hex with 0x)\n"
        "  transport CONTROLLER usb|pci|pccard\n"
        "                             the bus the controller is plugged in by: a USB\n"
        "                             device (the default), or the interface device of a PCI\n"
        "                             card or a PC Card; only while no host holds a handle on it\n"
        "  l2cap CONTROLLER           its registered L2CAP PSMs and its L2CAP channels: CID,\n"
        "                             PSM, peer address and CID, state, the MTU it may send,\n"
        "                             congestion and the data bytes sent and received\n"
        "%s"
        "%s"
        "\n"
        "Each line of list shows: the address; name; class of device; attached, enabled and\n"
        "started (its stack runs), each 1 or 0; up=1 when all three are; handles: the device\n"
        "handles hosts hold on it; discoverable: 0 no, 1 limited, 2 general; connectable: 0 no,\n"
        "1 yes; manufacturer: the number its version information gives; transport: usb, pci or\n"
        "pccard; paired: devices it holds a link key for; waiting: event reads a host has\n"
        "waiting on it; pin: set when a fixed PIN is set (the PIN itself is not shown).\n"
        "\n"
        "bridge listen: each TCP client of 127.0.0.1:TCP-PORT (0: any free port) gets an\n"
        "  RFCOMM connection from CONTROLLER to server channel CHANNEL of PEER (an address).\n"
        "bridge serve: each RFCOMM client of CONTROLLER's server channel (--channel N, else one\n"
        "  the radio gives out) gets a TCP connection to 127.0.0.1:TCP-PORT. --uuid publishes\n"
        "  an SDP record of that 16-bit service class (with the OBEX protocol for OBEX classes\n"
        "  such as 0x1105 and 0x1106) named --name TEXT.\n"
        "  The bridge's CONTROLLER must exist, unless --create asks for it to be made. The bridge\n"
        "  runs until SIGTERM or SIGINT; once ready it prints one line:\n"
        "    bridging tcp 127.0.0.1:PORT to rfcomm PEER channel N via CONTROLLER\n"
        "    bridging rfcomm CONTROLLER channel N to tcp 127.0.0.1:PORT\n"
        "  A controller has 20 RFCOMM ports: a TCP client beyond them is reset, with the reason\n"
        "  on standard error. A peer that asks for authentication pairs with the PIN set by\n"
        "  `pin CONTROLLER PIN`.\n"
        "\n"
        "Options:\n"
        "  --socket PATH   the radio's socket (default: $MORVANE_RADIO_DIR/socket, else\n"
        "                  $XDG_RUNTIME_DIR/zorian/socket, else /tmp/zorian-UID/socket)\n"
        "  --help          print this help and exit\n"
        "  --version       print the version and exit\n"
        "\n"
        "Exit status:\n"
        "  0  done\n"
        "  1  the radio cannot be reached or refused the command (the reason is on standard\n"
        "     error)\n"
        "  2  bad command line\n"
        "\n"
        "See zoriand(1) for the daemon.\n",
        zorian::kProfileAdminHelp, zorianctl::kBridgeUsage);
}

struct Shape {
    const char* command;
    size_t least;
    size_t most;
    const char* arguments;
};

constexpr Shape kShapes[] = {
    {"list", 0, 1, "[CONTROLLER]"},
    {"links", 0, 0, ""},
    {"create", 2, 3, "ADDRESS NAME [CLASS]"},
    {"remove", 1, 1, "CONTROLLER"},
    {"attach", 1, 1, "CONTROLLER"},
    {"detach", 1, 1, "CONTROLLER"},
    {"enable", 1, 1, "CONTROLLER"},
    {"disable", 1, 1, "CONTROLLER"},
    {"drop", 2, 2, "CONTROLLER PEER"},
    {"pin", 2, 2, "CONTROLLER PIN"},
    {"manufacturer", 2, 2, "CONTROLLER N"},
    {"transport", 2, 2, "CONTROLLER usb|pci|pccard"},
    {"l2cap", 1, 1, "CONTROLLER"},
    {"av-key", 4, 4, "SINK SOURCE OPERATION down|up"},
    {"hid-device", 2, 2, "CONTROLLER keyboard|mouse"},
    {"hid-connect", 2, 2, "DEVICE HOST"},
    {"hid-send", 3, 3, "DEVICE HOST HEX"},
    {"hid-unplug", 2, 2, "DEVICE HOST"},
    {"hid-nodes", 1, 1, "HOST"},
};

// What is wrong with the command's words, before the radio is asked; empty when nothing.
std::string CheckWords(const std::vector<std::string>& w) {
    const Shape* shape = nullptr;
    for (const Shape& s : kShapes)
        if (w[0] == s.command)
            shape = &s;
    if (!shape)
        return "unknown command '" + w[0] + "'";
    const size_t given = w.size() - 1;
    if (given < shape->least || given > shape->most)
        return std::string(shape->command) +
               (shape->most == 0 ? " takes no arguments" : std::string(" needs ") + shape->arguments);
    if (w[0] == "create") {
        auto addr = zorian::BdAddr::Parse(w[1]);
        if (!addr)
            return "bad address '" + w[1] + "' (six hex bytes: 00:11:22:33:44:55)";
        if (zorian::Radio::Reserved(*addr))
            return "reserved address '" + w[1] + "' (not all zeros, not all ones)";
        if (w.size() == 4 && !zorian::cli::Number(w[3], 0, 0xFFFFFF, 16))
            return "bad class '" + w[3] + "' (up to six hex digits, such as 5a020c)";
    }
    if (w[0] == "pin" && (w[2].empty() || w[2].size() > kMaxPin))
        return "bad PIN: a PIN has 1 to 16 bytes";
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = win32::RadioSocketPath();
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--help" || arg == "-h" || arg == "help") {
            Help();
            return 0;
        }
        if (arg == "--version")
            return zorian::cli::PrintVersion(kProgram);
        if (arg == "--socket" || arg.rfind("--socket=", 0) == 0) {
            std::string value;
            if (arg == "--socket") {
                if (first + 1 >= argc)
                    return zorian::cli::UsageError(kProgram, "--socket needs a path");
                value = argv[++first];
            } else {
                value = arg.substr(9);
            }
            if (value.empty())
                return zorian::cli::UsageError(kProgram, "--socket needs a path");
            path = value;
            continue;
        }
        if (arg.rfind("-", 0) == 0)
            return zorian::cli::UsageError(kProgram, "unknown option '" + arg + "'");
        break;
    }
    if (first >= argc)
        return zorian::cli::UsageError(kProgram, "no command given");
    const std::vector<std::string> words(argv + first, argv + argc);
    if (words[0] == "bridge") {
        std::string error;
        auto options = zorianctl::ParseBridgeOptions(
            std::vector<std::string>(words.begin() + 1, words.end()), error);
        if (!options)
            return zorian::cli::UsageError(kProgram, error);
        return zorianctl::RunBridge(*options, path);
    }
    if (std::string wrong = CheckWords(words); !wrong.empty())
        return zorian::cli::UsageError(kProgram, wrong);
    std::string out;
    const bool ok = zorianctl::AdminCommand(path, words, out);
    if (!ok) {
        std::fprintf(stderr, "%s: %s", kProgram, out.c_str());
        return 1;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
