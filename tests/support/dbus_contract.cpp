#include "support/dbus_contract.h"

#include <systemd/sd-bus.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace testsupport {

namespace {

// One space between words, none inside the parentheses, ", " between arguments, " -> " before
// the out arguments.
std::string Normalise(const std::string& line) {
    std::string s = std::regex_replace(line, std::regex(R"(\s+)"), " ");
    s = std::regex_replace(s, std::regex(R"( ?([(),]|->) ?)"), "$1");
    s = std::regex_replace(s, std::regex(","), ", ");
    s = std::regex_replace(s, std::regex(R"(\)->\()"), ") -> (");
    s = std::regex_replace(s, std::regex(R"(^ | $)"), "");
    return s;
}

std::string Attribute(const std::string& tag, const char* name) {
    std::smatch m;
    std::regex pattern(std::string(name) + "=\"([^\"]*)\"");
    return std::regex_search(tag, m, pattern) ? m[1].str() : "";
}

}  // namespace

std::set<std::string> ContractMembers(const std::string& markdown) {
    std::set<std::string> members;
    std::istringstream in(markdown);
    std::string line;
    bool inBlock = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock && line == "```dbus";
            continue;
        }
        if (!inBlock)
            continue;
        std::string text = Normalise(line);
        if (text.rfind("method ", 0) == 0 || text.rfind("signal ", 0) == 0)
            members.insert(text);
    }
    return members;
}

std::set<std::string> IntrospectedMembers(const std::string& xml,
                                          const std::string& interfaceName) {
    std::set<std::string> members;
    size_t start = xml.find("<interface name=\"" + interfaceName + "\"");
    if (start == std::string::npos)
        return members;
    size_t end = xml.find("</interface>", start);
    std::string body =
        xml.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::regex member(R"re(<(method|signal) name="([^"]+)"\s*(/>|>([\s\S]*?)</\1>))re");
    std::regex arg(R"(<arg\b[^>]*/>)");
    for (std::sregex_iterator it(body.begin(), body.end(), member), last; it != last; ++it) {
        const std::string kind = (*it)[1].str();
        const std::string inner = (*it)[4].str();
        std::vector<std::string> ins, outs;
        for (std::sregex_iterator a(inner.begin(), inner.end(), arg); a != last; ++a) {
            std::string tag = a->str();
            std::string text = Attribute(tag, "type") + " " + Attribute(tag, "name");
            (kind == "method" && Attribute(tag, "direction") == "out" ? outs : ins).push_back(text);
        }
        auto join = [](const std::vector<std::string>& parts) {
            std::string s;
            for (const std::string& p : parts)
                s += (s.empty() ? "" : ", ") + p;
            return s;
        };
        std::string text = kind + " " + (*it)[2].str() + "(" + join(ins) + ")";
        if (kind == "method")
            text += " -> (" + join(outs) + ")";
        members.insert(Normalise(text));
    }
    return members;
}

std::string Introspect(const std::string& address, const std::string& destination,
                       const std::string& path, std::string* error) {
    sd_bus* bus = nullptr;
    std::string xml;
    int r = sd_bus_new(&bus);
    if (r >= 0)
        r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0)
        r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0)
        r = sd_bus_start(bus);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (r >= 0)
        r = sd_bus_call_method(bus, destination.c_str(), path.c_str(),
                               "org.freedesktop.DBus.Introspectable", "Introspect", &e, &reply, "");
    const char* text = nullptr;
    if (r >= 0)
        r = sd_bus_message_read(reply, "s", &text);
    if (r >= 0 && text)
        xml = text;
    else if (error)
        *error = e.message ? e.message : "introspection failed: " + std::to_string(r);
    sd_bus_error_free(&e);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return xml;
}

std::vector<std::string> ContractDifferences(const std::set<std::string>& documented,
                                             const std::set<std::string>& introspected) {
    std::vector<std::string> out;
    for (const std::string& line : documented)
        if (!introspected.count(line))
            out.push_back("doc: " + line);
    for (const std::string& line : introspected)
        if (!documented.count(line))
            out.push_back("bus: " + line);
    return out;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testsupport
