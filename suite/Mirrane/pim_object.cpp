#include "suite/Mirrane/pim_object.h"

#include "suite/Mirrane/osif.h"

namespace mirrane {
namespace {

bool IsCalendarEntry(const Component& component) {
    return component.name == "VEVENT" || component.name == "VTODO" ||
           component.name == "VJOURNAL";
}

const Component* FirstEntry(const Component& calendar) {
    for (const Component& child : calendar.children)
        if (IsCalendarEntry(child)) return &child;
    return nullptr;
}

void CollectProperties(const Component& component, std::vector<const Property*>& out) {
    for (const Property& property : component.properties) out.push_back(&property);
    for (const Component& child : component.children) CollectProperties(child, out);
}

std::string FirstLine(const std::string& text) {
    size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

const Component* FindChild(const Component& component, const std::string& name) {
    for (const Component& child : component.children) {
        if (child.name == name) return &child;
        if (const Component* deeper = FindChild(child, name)) return deeper;
    }
    return nullptr;
}

}  // namespace

int ObjectTypeOf(const Component& component) {
    if (component.name == "VCARD") return OSIF_TYPE_CONTACTS;
    if (component.name == "VCALENDAR" || IsCalendarEntry(component)) return OSIF_TYPE_CALENDAR;
    if (component.name == "VNOTE") return OSIF_TYPE_NOTES;
    if (component.name == "VMSG") return OSIF_TYPE_MESSAGES;
    return OSIF_TYPE_NONE;
}

std::string ObjectName(const Component& component) {
    switch (ObjectTypeOf(component)) {
    case OSIF_TYPE_CONTACTS: {
        if (const Property* fn = FindProperty(component, "FN")) {
            std::string name = DecodedValue(*fn);
            if (!name.empty()) return name;
        }
        if (const Property* n = FindProperty(component, "N")) {
            std::vector<std::string> parts = ValueComponents(*n);
            std::string name;
            // Given name, then family name.
            for (size_t index : {size_t{1}, size_t{0}}) {
                if (index < parts.size() && !parts[index].empty())
                    name += (name.empty() ? "" : " ") + parts[index];
            }
            return name;
        }
        return {};
    }
    case OSIF_TYPE_CALENDAR: {
        const Component* entry = IsCalendarEntry(component) ? &component : FirstEntry(component);
        const Property* summary = entry ? FindProperty(*entry, "SUMMARY") : nullptr;
        return summary ? DecodedValue(*summary) : std::string();
    }
    case OSIF_TYPE_NOTES: {
        if (const Property* summary = FindProperty(component, "SUMMARY"))
            return DecodedValue(*summary);
        const Property* body = FindProperty(component, "BODY");
        return body ? FirstLine(DecodedValue(*body)) : std::string();
    }
    case OSIF_TYPE_MESSAGES: {
        const Component* body = FindChild(component, "VBODY");
        if (!body) return {};
        for (const Property& line : body->properties) {
            if (line.value.rfind("Subject:", 0) == 0) {
                std::string subject = line.value.substr(8);
                size_t start = subject.find_first_not_of(' ');
                return start == std::string::npos ? std::string() : subject.substr(start);
            }
        }
        return {};
    }
    default:
        return {};
    }
}

std::string ObjectUid(const Component& component) {
    const Component* holder = &component;
    if (component.name == "VCALENDAR") holder = FirstEntry(component);
    const Property* uid = holder ? FindProperty(*holder, "UID") : nullptr;
    return uid ? DecodedValue(*uid) : std::string();
}

void EnsureUid(Component& component, const std::string& uid) {
    Component* holder = &component;
    if (component.name == "VCALENDAR") {
        holder = nullptr;
        for (Component& child : component.children)
            if (IsCalendarEntry(child)) {
                holder = &child;
                break;
            }
    }
    if (!holder || FindProperty(*holder, "UID")) return;
    holder->properties.push_back(Property{{}, "UID", {}, uid});
}

std::vector<Component> SplitEntries(Component component) {
    std::vector<Component> out;
    size_t entries = 0;
    for (const Component& child : component.children) entries += IsCalendarEntry(child) ? 1 : 0;
    if (component.name != "VCALENDAR" || entries < 2) {
        out.push_back(std::move(component));
        return out;
    }
    Component shell{component.name, component.properties, {}};
    for (const Component& child : component.children)
        if (!IsCalendarEntry(child)) shell.children.push_back(child);
    for (Component& child : component.children) {
        if (!IsCalendarEntry(child)) continue;
        Component one = shell;
        one.children.push_back(std::move(child));
        out.push_back(std::move(one));
    }
    return out;
}

std::vector<const Property*> AllProperties(const Component& component) {
    std::vector<const Property*> out;
    CollectProperties(component, out);
    return out;
}

}  // namespace mirrane
