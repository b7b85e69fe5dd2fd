#include "support/contract_doc.h"

#include <systemd/sd-bus.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace testsupport {

namespace {

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t`");
    const size_t b = s.find_last_not_of(" \t`");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string Attribute(const std::string& tag, const std::string& name) {
    std::smatch m;
    const std::regex re(name + "=\"([^\"]*)\"");
    return std::regex_search(tag, m, re) ? m[1].str() : std::string();
}

void Append(std::string* list, const std::string& type, const std::string& name) {
    if (!list->empty())
        *list += ", ";
    *list += type + " " + name;
}

}  // namespace

std::vector<ContractMember> ContractFromPage(const std::string& path) {
    std::ifstream in(path);
    std::vector<ContractMember> members;
    const std::regex line(R"(^(method|signal) (\w+)\(([^)]*)\)(?: -> \(([^)]*)\))?$)");
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        const std::string trimmed = Trim(text);
        if (std::regex_match(trimmed, m, line))
            members.push_back({m[1], m[2], m[3], m[4]});
    }
    return members;
}

std::vector<ContractMember> ContractFromIntrospection(const std::string& xml,
                                                      const std::string& interfaceName) {
    std::vector<ContractMember> members;
    const size_t start = xml.find("<interface name=\"" + interfaceName + "\"");
    if (start == std::string::npos)
        return members;
    const size_t end = xml.find("</interface>", start);
    const std::string body = xml.substr(start, end - start);
    const std::regex tag(R"(<(/?)(method|signal|arg)\b([^>]*)>)");
    ContractMember* current = nullptr;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), tag);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        const std::string kind = m[2], attrs = m[3];
        if (m[1] == "/") {
            current = nullptr;
            continue;
        }
        if (kind == "method" || kind == "signal") {
            members.push_back({kind, Attribute(attrs, "name"), {}, {}});
            current = attrs.ends_with("/") ? nullptr : &members.back();
            continue;
        }
        if (!current)
            continue;
        const bool out = Attribute(attrs, "direction") == "out";
        Append(out ? &current->out : &current->in, Attribute(attrs, "type"),
               Attribute(attrs, "name"));
    }
    return members;
}

std::string Introspect(const std::string& address, const std::string& destination,
                       const std::string& path) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return {};
    std::string xml;
    if (sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_call_method(bus, destination.c_str(), path.c_str(),
                               "org.freedesktop.DBus.Introspectable", "Introspect", &error, &reply,
                               "") >= 0) {
            const char* text = nullptr;
            if (sd_bus_message_read(reply, "s", &text) >= 0 && text)
                xml = text;
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
    sd_bus_flush_close_unref(bus);
    return xml;
}

std::string Describe(const ContractMember& m) {
    std::ostringstream s;
    s << m.kind << " " << m.name << "(" << m.in << ")";
    if (m.kind == "method")
        s << " -> (" << m.out << ")";
    return s.str();
}

}  // namespace testsupport
