#include "drivers/radio/profile_admin.h"

#include "drivers/interface/profile_link_records.h"
#include "drivers/interface/service_class.h"
#include "drivers/radio/hid_device.h"
#include "drivers/radio/profile_links.h"
#include "drivers/radio/sdp.h"
#include "win32/errors.h"

#include <cstdio>
#include <cctype>
#include <cstdlib>

namespace zorian {
namespace {

// A HID report on the command line: 1 to 64 bytes as hex digits.
constexpr size_t kMaxReportBytes = 64;

Reply Said(bool ok, const std::string& text) {
    return Reply{ok, ok ? 0u : static_cast<uint32_t>(ERROR_INVALID_PARAMETER),
                 Bytes(text.begin(), text.end())};
}

std::optional<Bytes> HexBytes(const std::string& text) {
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > kMaxReportBytes)
        return std::nullopt;
    Bytes out;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0])))
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

std::string HexText(const Bytes& bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// Controllers named by the words from `first` on; null (with the reason) when one is not found.
bool Find(Radio& radio, const std::vector<std::string>& w, size_t first, size_t count,
          std::vector<Controller*>& out, std::string& why) {
    for (size_t i = first; i < first + count; ++i) {
        Controller* c = radio.Lookup(w[i], why);
        if (!c)
            return false;
        out.push_back(c);
    }
    return true;
}

std::string DescribeNodes(Radio& radio, const Controller& host) {
    std::string out;
    for (const auto& n : HidHostsOf(radio).Nodes()) {
        if (n->host != &host)
            continue;
        out += n->device.ToText() +
               (n->kind == HidNode::Kind::Uhid ? " uhid" : " recording") +
               (n->open ? " open" : " closed") + " reports=" + std::to_string(n->reportCount);
        if (!n->reports.empty())
            out += " last=" + HexText(n->reports.back());
        out += "\n";
    }
    return out.empty() ? "no HID devices\n" : out;
}

}  // namespace

const char kProfileAdminHelp[] =
    "  av-key SINK SOURCE OPERATION down|up\n"
    "                             the A/V sink presses or releases a remote-control key on\n"
    "                             its link to the source (OPERATION: pass-through id in hex,\n"
    "                             44 play)\n"
    "  hid-device CONTROLLER keyboard|mouse\n"
    "                             makes the controller a HID keyboard or mouse (its HID and\n"
    "                             PnP information records)\n"
    "  hid-connect DEVICE HOST    the HID device connects to the host (a bonded host only)\n"
    "  hid-send DEVICE HOST HEX   the device sends an input report (1 to 64 bytes in hex)\n"
    "  hid-unplug DEVICE HOST     the device removes itself from the host (virtual cable)\n"
    "  hid-nodes HOST             what the host's kernel got of its HID devices: address,\n"
    "                             uhid or recording, open or closed, reports and the last one\n";

std::optional<Reply> ProfileAdminCommand(Radio& radio, const std::vector<std::string>& w) {
    if (w.empty())
        return std::nullopt;
    const std::string& cmd = w[0];
    std::vector<Controller*> c;
    std::string why;
    if (cmd == "av-key" && w.size() == 5) {
        if (!Find(radio, w, 1, 2, c, why))
            return Said(false, why + "\n");
        const std::optional<Bytes> op = HexBytes(w[3]);
        if (!op || op->size() != 1 || (w[4] != "down" && w[4] != "up"))
            return Said(false, "av-key: OPERATION is one hex byte, then down or up\n");
        if (!ProfileLinksOf(radio).PassThrough(*c[0], c[1]->addr, (*op)[0], w[4] == "down"))
            return Said(false, "no A/V link up from " + w[1] + " to " + w[2] + "\n");
        return Said(true, "sent\n");
    }
    if (cmd == "hid-device" && w.size() == 3) {
        if (!Find(radio, w, 1, 1, c, why))
            return Said(false, why + "\n");
        HidDeviceScript script;
        if (w[2] == "keyboard") {
            script = {0x40, BootKeyboardDescriptor(), "Keyboard", 0x1234, 0x0001};
        } else if (w[2] == "mouse") {
            script = {0x80, BootMouseDescriptor(), "Mouse", 0x1234, 0x0002};
        } else {
            return Said(false, "hid-device: keyboard or mouse\n");
        }
        if (c[0]->sdp)
            c[0]->sdp->records.clear();
        ScriptHidDevice(*c[0], script);
        return Said(true, "scripted\n");
    }
    if ((cmd == "hid-connect" || cmd == "hid-unplug") && w.size() == 3) {
        if (!Find(radio, w, 1, 2, c, why))
            return Said(false, why + "\n");
        ProfileLinks& links = ProfileLinksOf(radio);
        if (cmd == "hid-unplug")
            return links.End(ProfileKind::Hid, *c[0], c[1]->addr, true)
                       ? Said(true, "unplugged\n")
                       : Said(false, "no HID link from " + w[1] + " to " + w[2] + "\n");
        // The outcome comes to the host as its HID event; a host that is not bonded with the
        // device refuses it.
        return links.Start(ProfileKind::Hid, {c[0], {}, UUID_HID, false},
                           {c[1], {}, UUID_HID, true})
                   ? Said(true, "connecting\n")
                   : Said(false, "a HID link from " + w[1] + " to " + w[2] + " exists\n");
    }
    if (cmd == "hid-send" && w.size() == 4) {
        if (!Find(radio, w, 1, 2, c, why))
            return Said(false, why + "\n");
        const std::optional<Bytes> report = HexBytes(w[3]);
        if (!report)
            return Said(false, "hid-send: a report is 1 to 64 bytes in hex\n");
        return HidHostsOf(radio).SendReport(*c[0], c[1]->addr, *report)
                   ? Said(true, "sent\n")
                   : Said(false, "no HID link up from " + w[1] + " to " + w[2] + "\n");
    }
    if (cmd == "hid-nodes" && w.size() == 2) {
        if (!Find(radio, w, 1, 1, c, why))
            return Said(false, why + "\n");
        return Said(true, DescribeNodes(radio, *c[0]));
    }
    return std::nullopt;
}

}  // namespace zorian
