// The administration channel (zorianctl): look at the air and change it from outside.
#include "drivers/radio/codes.h"
#include "drivers/radio/l2cap.h"
#include "drivers/radio/profile_admin.h"
#include "drivers/radio/radio.h"
#include "drivers/radio/vendor.h"
#include "win32/errors.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace zorian {
namespace {

constexpr size_t kMaxName = 248;

Reply Text(bool ok, const std::string& text) {
    Reply r{ok, ok ? 0u : static_cast<uint32_t>(ERROR_INVALID_PARAMETER),
            Bytes(text.begin(), text.end())};
    return r;
}

const char* TransportText(const Controller& c) {
    switch (c.transport) {
        case TransportKind::Usb:
            return "usb";
        case TransportKind::Interface:
            return c.vendor && c.vendor->pcCard ? "pccard" : "pci";
        case TransportKind::Serial:
            return "serial";
        case TransportKind::Other:
            break;
    }
    return "other";
}

std::string Describe(const Controller& c) {
    char cls[8];
    std::snprintf(cls, sizeof(cls), "%06x", c.cls.Value());
    std::ostringstream out;
    out << c.addr.ToText() << " name=\"" << c.name << "\" class=" << cls
        << " attached=" << c.attached << " enabled=" << c.enabled << " started=" << c.stackStarted
        << " up=" << c.Up() << " handles=" << c.sessions << " discoverable=" << c.discoverMode
        << " connectable=" << c.connectMode << " manufacturer=" << c.version.manufacturer
        << " transport=" << TransportText(c) << " paired=";
    int paired = 0;
    for (const auto& [addr, rec] : c.devices)
        paired += rec.key.has_value();
    int waiting = c.traceRead ? 1 : 0;
    for (const auto& reg : c.registrations)
        waiting += reg && reg->read;
    // Whether a fixed PIN is set, never the PIN.
    out << paired << " waiting=" << waiting << " pin=" << (c.pinType == 1 ? "set" : "none") << "\n";
    return out.str();
}

// Plugs the controller in by another bus: its transport device changes, so no host may hold a
// handle on it meanwhile.
Reply SetTransport(Controller& c, const std::string& bus) {
    if (bus != "usb" && bus != "pci" && bus != "pccard")
        return Text(false, "bad transport: " + bus + " (usb, pci or pccard)\n");
    if (c.sessions != 0)
        return Text(false, c.addr.ToText() + " has " + std::to_string(c.sessions) +
                               " open handles; end the host that uses it first\n");
    c.transport = bus == "usb" ? TransportKind::Usb : TransportKind::Interface;
    VendorOf(c).pcCard = bus == "pccard";
    return Text(true, Describe(c));
}

const char* StateName(L2capChannelState state) {
    switch (state) {
        case L2capChannelState::Paging:
            return "paging";
        case L2capChannelState::AwaitingResponse:
            return "awaiting-response";
        case L2capChannelState::Connected:
            return "connected";
        case L2capChannelState::Disconnecting:
            return "disconnecting";
    }
    return "?";
}

// A controller's registered PSMs and its L2CAP channels, one line each.
std::string DescribeL2cap(const Controller& c) {
    if (!c.l2cap || (c.l2cap->psms.empty() && c.l2cap->channels.empty()))
        return "no L2CAP PSMs or channels\n";
    std::ostringstream out;
    char hex[8];
    for (const auto& [psm, reg] : c.l2cap->psms) {
        std::snprintf(hex, sizeof(hex), "0x%04x", psm);
        out << "psm " << hex << " confirm=" << reg.sendDisconnectConfirm
            << " queued=" << reg.events.size() << " waiting=" << reg.read.has_value() << "\n";
    }
    for (const auto& [cid, ch] : c.l2cap->channels) {
        std::snprintf(hex, sizeof(hex), "0x%04x", cid);
        out << "channel " << hex;
        std::snprintf(hex, sizeof(hex), "0x%04x", ch.psm);
        out << " psm=" << hex << " peer=" << ch.peerAddr.ToText();
        std::snprintf(hex, sizeof(hex), "0x%04x", ch.peerCid);
        out << " peer_cid=" << hex << " state=" << StateName(ch.state) << " mtu=" << ch.sendMtu
            << " congested=" << ch.congested << " sent=" << ch.stats.bytesSent
            << " received=" << ch.stats.bytesReceived << (ch.driverOwned ? " driver" : "") << "\n";
    }
    return out.str();
}

Reply Create(Radio& radio, const std::vector<std::string>& w) {
    auto addr = BdAddr::Parse(w[1]);
    if (!addr)
        return Text(false, "bad address: " + w[1] + " (six hex bytes: 00:11:22:33:44:55)\n");
    if (Radio::Reserved(*addr))
        return Text(false, "reserved address: " + w[1] + " (not all zeros, not all ones)\n");
    if (radio.Find(*addr))
        return Text(false, "controller exists: " + w[1] + "\n");
    const std::string& name = w[2];
    if (name.empty() || name.size() > kMaxName)
        return Text(false, "bad name: a name has 1 to 248 bytes\n");
    if (BdAddr::Parse(name))
        return Text(false, "bad name: " + name + " reads as an address\n");
    if (radio.Named(name) != 0)
        return Text(false, "a controller named \"" + name + "\" exists\n");
    uint32_t cls = 0x000104;
    if (w.size() == 4) {
        char* end = nullptr;
        cls = static_cast<uint32_t>(std::strtoul(w[3].c_str(), &end, 16));
        if (!end || *end || w[3].empty() || w[3][0] == '-' || w[3][0] == '+' || cls > 0xFFFFFF)
            return Text(false, "bad class: " + w[3] + " (up to six hex digits)\n");
    }
    if (radio.Full())
        return Text(false, "the radio holds its most controllers (" +
                               std::to_string(radio.Options().maxControllers) +
                               ", zoriand --max-controllers); remove one first\n");
    Controller& c = radio.AddController(*addr, name, DeviceClass::Of(cls));
    return Text(true, Describe(c));
}

Reply Command(Radio& radio, const std::vector<std::string>& w) {
    if (w.empty())
        return Text(false, "no command\n");
    const std::string& cmd = w[0];
    std::string why;
    if (cmd == "list" && w.size() <= 2) {
        if (w.size() == 2) {
            Controller* c = radio.Lookup(w[1], why);
            return c ? Text(true, Describe(*c)) : Text(false, why + "\n");
        }
        std::string out;
        for (const auto& c : radio.Controllers())
            out += Describe(*c);
        return Text(true, out.empty() ? "no controllers\n" : out);
    }
    if (cmd == "links" && w.size() == 1) {
        std::string out;
        for (const auto& l : radio.Links())
            out += l->a->addr.ToText() + " " + l->b->addr.ToText() +
                   " master=" + l->master->addr.ToText() + " users=" + std::to_string(l->users) +
                   "\n";
        return Text(true, out.empty() ? "no links\n" : out);
    }
    if (cmd == "l2cap" && w.size() == 2) {
        Controller* c = radio.Lookup(w[1], why);
        return c ? Text(true, DescribeL2cap(*c)) : Text(false, why + "\n");
    }
    if (cmd == "manufacturer" && w.size() == 3) {
        Controller* c = radio.Lookup(w[1], why);
        if (!c)
            return Text(false, why + "\n");
        char* end = nullptr;
        const unsigned long value = std::strtoul(w[2].c_str(), &end, 0);
        if (w[2].empty() || *end || w[2][0] == '-' || w[2][0] == '+' || value > 0xFFFF)
            return Text(false, "bad manufacturer: " + w[2] + " (0 to 65535)\n");
        c->version.manufacturer = static_cast<uint16_t>(value);
        return Text(true, Describe(*c));
    }
    if (cmd == "transport" && w.size() == 3) {
        Controller* c = radio.Lookup(w[1], why);
        return c ? SetTransport(*c, w[2]) : Text(false, why + "\n");
    }
    if (cmd == "create" && (w.size() == 3 || w.size() == 4))
        return Create(radio, w);
    if ((cmd == "attach" || cmd == "detach" || cmd == "enable" || cmd == "disable" ||
         cmd == "remove") &&
        w.size() == 2) {
        Controller* c = radio.Lookup(w[1], why);
        if (!c)
            return Text(false, why + "\n");
        if (cmd == "remove") {
            const std::string gone = c->addr.ToText();
            return radio.Remove(*c, why) ? Text(true, "removed " + gone + "\n")
                                         : Text(false, why + "\n");
        }
        if (cmd == "attach" || cmd == "detach")
            radio.SetAttached(*c, cmd == "attach");
        else
            radio.SetEnabled(*c, cmd == "enable");
        return Text(true, Describe(*c));
    }
    if (cmd == "drop" && w.size() == 3) {
        Controller* a = radio.Lookup(w[1], why);
        Controller* b = a ? radio.Lookup(w[2], why) : nullptr;
        if (!b)
            return Text(false, why + "\n");
        AclLink* link = radio.FindLink(*a, *b);
        if (!link)
            return Text(false, "no link between " + w[1] + " and " + w[2] + "\n");
        radio.DropLink(*link, hci::kRemoteEnded);
        return Text(true, "dropped\n");
    }
    if (cmd == "pin" && w.size() == 3) {
        Controller* c = radio.Lookup(w[1], why);
        if (!c)
            return Text(false, why + "\n");
        if (w[2].empty() || w[2].size() > 16)
            return Text(false, "a PIN has 1 to 16 bytes\n");
        c->pinType = 1;
        c->fixedPin = w[2];
        return Text(true, "fixed PIN set\n");
    }
    if (std::optional<Reply> profile = ProfileAdminCommand(radio, w))
        return *profile;
    return Text(false, "unknown command or wrong number of words: " + cmd + "\n");
}

std::vector<std::string> SplitWords(std::span<const uint8_t> in) {
    std::vector<std::string> words;
    std::string cur;
    for (uint8_t b : in) {
        if (b == 0) {
            words.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(b));
        }
    }
    if (!cur.empty())
        words.push_back(std::move(cur));
    return words;
}

}  // namespace

Reply AdminRequest(Radio& radio, std::span<const uint8_t> in, uint32_t outCapacity) {
    std::vector<std::string> words = SplitWords(in);
    // "from=N" before a listing asks for its lines from line N on: the next part of a reply
    // that did not fit.
    size_t from = 0;
    if (!words.empty() && words[0].rfind("from=", 0) == 0) {
        char* end = nullptr;
        from = std::strtoul(words[0].c_str() + 5, &end, 10);
        words.erase(words.begin());
        if (*end || words.empty() || (words[0] != "list" && words[0] != "links"))
            return Text(false, "only a listing comes in parts\n");
    }
    Reply r = radio.admin(radio, words);
    // Whole lines from `from` on, as many as fit; ERROR_MORE_DATA says that more follow.
    size_t start = 0;
    for (size_t line = 0; line < from && start < r.out.size(); ++line) {
        auto nl = std::find(r.out.begin() + static_cast<ptrdiff_t>(start), r.out.end(), '\n');
        start = static_cast<size_t>(nl - r.out.begin()) + (nl == r.out.end() ? 0 : 1);
    }
    size_t end = start;
    while (end < r.out.size()) {
        auto nl = std::find(r.out.begin() + static_cast<ptrdiff_t>(end), r.out.end(), '\n');
        const size_t next = static_cast<size_t>(nl - r.out.begin()) + (nl == r.out.end() ? 0 : 1);
        if (next - start > outCapacity)
            break;
        end = next;
    }
    if (end < r.out.size() && end == start)
        return Text(false, "the output room holds not even one line\n");
    const bool more = end < r.out.size();
    r.out = Bytes(r.out.begin() + static_cast<ptrdiff_t>(start),
                  r.out.begin() + static_cast<ptrdiff_t>(end));
    if (more) {
        r.ok = false;
        r.error = ERROR_MORE_DATA;
    }
    return r;
}

void RegisterAdmin(Radio& radio) {
    radio.admin = Command;
}

}  // namespace zorian
