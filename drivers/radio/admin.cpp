// The administration channel (zorianctl): look at the air and change it from outside.
#include "drivers/radio/codes.h"
#include "drivers/radio/radio.h"
#include "win32/errors.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace zorian {
namespace {

Reply Text(bool ok, const std::string& text) {
    Reply r{ok, ok ? 0u : static_cast<uint32_t>(ERROR_INVALID_PARAMETER),
            Bytes(text.begin(), text.end())};
    return r;
}

Controller* Lookup(Radio& radio, const std::string& text) {
    if (auto addr = BdAddr::Parse(text))
        return radio.Find(*addr);
    return radio.FindByName(text);
}

std::string Describe(const Controller& c) {
    char cls[8];
    std::snprintf(cls, sizeof(cls), "%06x", c.cls.Value());
    std::ostringstream out;
    out << c.addr.ToText() << " name=\"" << c.name << "\" class=" << cls
        << " attached=" << c.attached << " enabled=" << c.enabled << " started=" << c.stackStarted
        << " up=" << c.Up() << " handles=" << c.sessions << " discoverable=" << c.discoverMode
        << " connectable=" << c.connectMode << " paired=";
    int paired = 0;
    for (const auto& [addr, rec] : c.devices)
        paired += rec.key.has_value();
    int waiting = c.traceRead ? 1 : 0;
    for (const auto& reg : c.registrations)
        waiting += reg && reg->read;
    out << paired << " waiting=" << waiting << "\n";
    return out.str();
}

const char kUsage[] =
    "commands: list | links | create ADDRESS NAME [CLASS] | attach|detach|enable|disable "
    "CONTROLLER | drop CONTROLLER PEER | pin CONTROLLER PIN\n";

Reply Command(Radio& radio, const std::vector<std::string>& w) {
    if (w.empty())
        return Text(false, kUsage);
    const std::string& cmd = w[0];
    if (cmd == "list" && w.size() == 1) {
        std::string out;
        for (const auto& c : radio.Controllers())
            out += Describe(*c);
        return Text(true, out);
    }
    if (cmd == "links" && w.size() == 1) {
        std::string out;
        for (const auto& l : radio.Links())
            out += l->a->addr.ToText() + " " + l->b->addr.ToText() +
                   " master=" + l->master->addr.ToText() + " users=" + std::to_string(l->users) +
                   "\n";
        return Text(true, out);
    }
    if (cmd == "create" && (w.size() == 3 || w.size() == 4)) {
        auto addr = BdAddr::Parse(w[1]);
        if (!addr)
            return Text(false, "bad address: " + w[1] + "\n");
        if (radio.Find(*addr))
            return Text(false, "controller exists: " + w[1] + "\n");
        if (w[2].empty() || w[2].size() > 248)
            return Text(false, "bad name\n");
        uint32_t cls = 0x000104;
        if (w.size() == 4) {
            char* end = nullptr;
            cls = static_cast<uint32_t>(std::strtoul(w[3].c_str(), &end, 16));
            if (!end || *end || w[3].empty() || cls > 0xFFFFFF)
                return Text(false, "bad class: " + w[3] + "\n");
        }
        Controller& c = radio.AddController(*addr, w[2], DeviceClass::Of(cls));
        return Text(true, Describe(c));
    }
    if ((cmd == "attach" || cmd == "detach" || cmd == "enable" || cmd == "disable") &&
        w.size() == 2) {
        Controller* c = Lookup(radio, w[1]);
        if (!c)
            return Text(false, "no controller " + w[1] + "\n");
        if (cmd == "attach" || cmd == "detach")
            radio.SetAttached(*c, cmd == "attach");
        else
            radio.SetEnabled(*c, cmd == "enable");
        return Text(true, Describe(*c));
    }
    if (cmd == "drop" && w.size() == 3) {
        Controller* a = Lookup(radio, w[1]);
        Controller* b = Lookup(radio, w[2]);
        AclLink* link = a && b ? radio.FindLink(*a, *b) : nullptr;
        if (!link)
            return Text(false, "no link between " + w[1] + " and " + w[2] + "\n");
        radio.DropLink(*link, hci::kRemoteEnded);
        return Text(true, "dropped\n");
    }
    if (cmd == "pin" && w.size() == 3) {
        Controller* c = Lookup(radio, w[1]);
        if (!c)
            return Text(false, "no controller " + w[1] + "\n");
        if (w[2].empty() || w[2].size() > 16)
            return Text(false, "a PIN has 1 to 16 bytes\n");
        c->pinType = 1;
        c->fixedPin = w[2];
        return Text(true, "fixed PIN set\n");
    }
    return Text(false, kUsage);
}

}  // namespace

void RegisterAdmin(Radio& radio) {
    radio.admin = Command;
}

}  // namespace zorian
