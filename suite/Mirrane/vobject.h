// Reading and writing the text formats of PIM objects: vCard 2.1 and 3.0, vCalendar 1.0 and
// iCalendar, vNote and vMessage. Every object is a tree of BEGIN/END components holding
// property lines; the parser bounds every length it takes from the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirrane {

struct Property {
    std::string group;                // "item1" of "item1.TEL", else empty
    std::string name;                 // upper-cased; empty for a message body's text line
    std::vector<std::string> params;  // as written, "TYPE=WORK" or "WORK"
    std::string value;                // as written, escapes and encodings kept; unfolded
};

struct Component {
    std::string name;  // upper-cased: "VCARD", "VCALENDAR", "VEVENT", "VNOTE", "VMSG"...
    std::vector<Property> properties;
    std::vector<Component> children;
};

// Bounds on what one text may hold; past them the parse stops and says so.
struct ParseLimits {
    size_t maxText = 16u << 20;
    size_t maxLine = 1u << 20;
    size_t maxPropertiesPerComponent = 10000;
    size_t maxParams = 64;
    size_t maxDepth = 8;
    size_t maxObjects = 100000;
};

enum class ParseStatus { Whole, Partial, Unparsable };

struct ParsedComponent {
    Component component;
    ParseStatus status = ParseStatus::Whole;
};

// Every top-level component of `text`, in order. Lines outside a component are skipped; a line
// that is not a property, an unbalanced END or a bound passed marks the component Partial
// (Unparsable when nothing of it could be kept). An unterminated component is kept as Partial.
std::vector<ParsedComponent> ParseComponents(std::string_view text,
                                             const ParseLimits& limits = ParseLimits());

// The component as text, CRLF line ends, long lines folded (not quoted-printable ones).
std::string Serialize(const Component& component);

// The first property of that name (upper-case) in the component itself, or null.
const Property* FindProperty(const Component& component, std::string_view name);
Property* FindProperty(Component& component, std::string_view name);
// The first property of that name in the component or, depth first, its children.
const Property* FindPropertyDeep(const Component& component, std::string_view name);

// The value's text with its encoding undone: quoted-printable when a parameter says so, then
// the backslash escapes of 3.0 and iCalendar ("\n", "\,", "\;", "\\").
std::string DecodedValue(const Property& property);
// The value split at the ";" that are not escaped, each part decoded as DecodedValue does.
std::vector<std::string> ValueComponents(const Property& property);

}  // namespace mirrane
