#include "suite/Mirrane/vobject.h"

#include <algorithm>
#include <cctype>

namespace mirrane {
namespace {

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

bool IsQuotedPrintable(const Property& property) {
    for (const std::string& param : property.params) {
        std::string upper = Upper(param);
        if (upper == "QUOTED-PRINTABLE" || upper == "ENCODING=QUOTED-PRINTABLE") return true;
    }
    return false;
}

// Physical lines of the text: CRLF, LF or CR end a line.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Splits "group.NAME;param;param:value" at the first ":" outside double quotes. False when the
// line is not a property line.
bool ParsePropertyLine(std::string_view line, size_t maxParams, Property& out, bool& dropped) {
    bool quoted = false;
    size_t colon = std::string_view::npos;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) return false;
    std::string_view head = line.substr(0, colon);
    out.value.assign(line.substr(colon + 1));
    std::vector<std::string> pieces;
    quoted = false;
    size_t start = 0;
    for (size_t i = 0; i <= head.size(); ++i) {
        if (i < head.size() && head[i] == '"') quoted = !quoted;
        if (i == head.size() || (head[i] == ';' && !quoted)) {
            pieces.emplace_back(head.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string_view name = pieces.front();
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        out.group.assign(name.substr(0, dot));
        name = name.substr(dot + 1);
    }
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsNameChar) ||
        !std::all_of(out.group.begin(), out.group.end(), IsNameChar))
        return false;
    out.name = Upper(name);
    for (size_t i = 1; i < pieces.size(); ++i) {
        if (pieces[i].empty()) continue;
        if (out.params.size() == maxParams) {
            dropped = true;
            break;
        }
        out.params.push_back(std::move(pieces[i]));
    }
    return true;
}

// Joins physical lines into logical ones: a line starting with a space or tab continues the one
// before; a quoted-printable line ending in "=" continues onto the next.
class LineReader {
  public:
    LineReader(std::string_view text, size_t maxLine) : lines_(SplitLines(text)), max_(maxLine) {}

    // False at the end. `tooLong` is set when the logical line passed the bound (it is cut).
    bool Next(std::string& line, bool& tooLong) {
        tooLong = false;
        if (next_ >= lines_.size()) return false;
        line.assign(lines_[next_++]);
        auto append = [&](std::string_view more) {
            if (line.size() + more.size() > max_) {
                tooLong = true;
                return;
            }
            line.append(more);
        };
        for (;;) {
            if (next_ < lines_.size() && !lines_[next_].empty() &&
                (lines_[next_][0] == ' ' || lines_[next_][0] == '\t')) {
                append(lines_[next_++].substr(1));
                continue;
            }
            if (!line.empty() && line.back() == '=' && next_ < lines_.size() &&
                LooksQuotedPrintable(line)) {
                line.pop_back();
                append(lines_[next_++]);
                continue;
            }
            break;
        }
        if (line.size() > max_) {
            line.resize(max_);
            tooLong = true;
        }
        return true;
    }

  private:
    static bool LooksQuotedPrintable(const std::string& line) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) return false;
        return Upper(std::string_view(line).substr(0, colon)).find("QUOTED-PRINTABLE") !=
               std::string::npos;
    }

    std::vector<std::string_view> lines_;
    size_t next_ = 0;
    size_t max_;
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string DecodeQuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            out.push_back(next == 'n' || next == 'N' ? '\n' : next);
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

void AppendFolded(std::string& out, const std::string& line, bool fold) {
    constexpr size_t kWidth = 75;
    if (!fold || line.size() <= kWidth) {
        out += line;
        out += "\r\n";
        return;
    }
    size_t start = 0;
    size_t width = kWidth;
    while (start < line.size()) {
        size_t end = std::min(line.size(), start + width);
        // Never split a UTF-8 sequence: back off continuation bytes.
        while (end < line.size() && end > start + 1 &&
               (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
            --end;
        if (start > 0) out += ' ';
        out.append(line, start, end - start);
        out += "\r\n";
        start = end;
        width = kWidth - 1;
    }
}

void SerializeInto(std::string& out, const Component& component) {
    out += "BEGIN:" + component.name + "\r\n";
    for (const Property& property : component.properties) {
        if (property.name.empty()) {
            out += property.value + "\r\n";
            continue;
        }
        std::string line = property.group.empty() ? property.name
                                                  : property.group + "." + property.name;
        for (const std::string& param : property.params) line += ";" + param;
        line += ":" + property.value;
        AppendFolded(out, line, !IsQuotedPrintable(property));
    }
    for (const Component& child : component.children) SerializeInto(out, child);
    out += "END:" + component.name + "\r\n";
}

}  // namespace

std::vector<ParsedComponent> ParseComponents(std::string_view text, const ParseLimits& limits) {
    std::vector<ParsedComponent> result;
    if (text.size() > limits.maxText) {
        result.push_back({Component{}, ParseStatus::Unparsable});
        return result;
    }
    struct Open {
        Component component;
        bool rawBody;  // a message body: every line is text
    };
    std::vector<Open> stack;
    ParseStatus status = ParseStatus::Whole;
    LineReader reader(text, limits.maxLine);
    std::string line;
    bool tooLong = false;
    auto finishTop = [&](Component&& component) {
        ParseStatus kept = status;
        if (component.properties.empty() && component.children.empty())
            kept = ParseStatus::Unparsable;
        if (result.size() < limits.maxObjects) result.push_back({std::move(component), kept});
        status = ParseStatus::Whole;
    };
    auto closeTop = [&]() {
        Component done = std::move(stack.back().component);
        stack.pop_back();
        if (stack.empty())
            finishTop(std::move(done));
        else
            stack.back().component.children.push_back(std::move(done));
    };
    while (reader.Next(line, tooLong)) {
        if (tooLong && !stack.empty()) status = ParseStatus::Partial;
        std::string_view view(line);
        if (view.size() > 6 && EqualsNoCase(view.substr(0, 6), "BEGIN:") &&
            (stack.empty() || !stack.back().rawBody)) {
            std::string name = Upper(view.substr(6));
            if (stack.size() == limits.maxDepth) {
                status = ParseStatus::Partial;
                continue;
            }
            stack.push_back({Component{name, {}, {}}, name == "VBODY"});
            continue;
        }
        if (view.size() > 4 && EqualsNoCase(view.substr(0, 4), "END:") && !stack.empty()) {
            std::string name = Upper(view.substr(4));
            auto match = std::find_if(stack.rbegin(), stack.rend(),
                                      [&](const Open& open) { return open.component.name == name; });
            if (match == stack.rend()) {
                if (!stack.back().rawBody) status = ParseStatus::Partial;
                if (!stack.back().rawBody) continue;
            } else {
                while (stack.back().component.name != name) {
                    status = ParseStatus::Partial;
                    closeTop();
                }
                closeTop();
                continue;
            }
        }
        if (stack.empty()) continue;
        Component& top = stack.back().component;
        if (top.properties.size() == limits.maxPropertiesPerComponent) {
            status = ParseStatus::Partial;
            continue;
        }
        if (stack.back().rawBody) {
            top.properties.push_back(Property{{}, {}, {}, line});
            continue;
        }
        if (line.empty()) continue;
        Property property;
        bool dropped = false;
        if (!ParsePropertyLine(line, limits.maxParams, property, dropped)) {
            status = ParseStatus::Partial;
            continue;
        }
        if (dropped) status = ParseStatus::Partial;
        top.properties.push_back(std::move(property));
    }
    while (!stack.empty()) {
        status = ParseStatus::Partial;
        closeTop();
    }
    return result;
}

std::string Serialize(const Component& component) {
    std::string out;
    SerializeInto(out, component);
    return out;
}

const Property* FindProperty(const Component& component, std::string_view name) {
    for (const Property& property : component.properties)
        if (property.name == name) return &property;
    return nullptr;
}

Property* FindProperty(Component& component, std::string_view name) {
    return const_cast<Property*>(FindProperty(static_cast<const Component&>(component), name));
}

const Property* FindPropertyDeep(const Component& component, std::string_view name) {
    if (const Property* own = FindProperty(component, name)) return own;
    for (const Component& child : component.children)
        if (const Property* found = FindPropertyDeep(child, name)) return found;
    return nullptr;
}

std::string DecodedValue(const Property& property) {
    if (IsQuotedPrintable(property)) return DecodeQuotedPrintable(property.value);
    return Unescape(property.value);
}

std::vector<std::string> ValueComponents(const Property& property) {
    std::string_view value(property.value);
    bool qp = IsQuotedPrintable(property);
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); ++i) {
        if (i + 1 < value.size() && value[i] == '\\') {
            ++i;
            continue;
        }
        if (i == value.size() || value[i] == ';') {
            std::string_view part = value.substr(start, std::min(i, value.size()) - start);
            parts.push_back(qp ? DecodeQuotedPrintable(part) : Unescape(part));
            start = i + 1;
        }
    }
    return parts;
}

}  // namespace mirrane
