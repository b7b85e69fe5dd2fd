#include "printing/bpp_text.h"

#include <cctype>
#include <charconv>
#include <cstdint>

namespace {

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string_view Trim(std::string_view t) {
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())))
        t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())))
        t.remove_suffix(1);
    return t;
}

template <typename T>
std::optional<T> Parse(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

bool BppEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool BppContainsNoCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size())
        return false;
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (BppEqualNoCase(text.substr(i, part.size()), part))
            return true;
    return false;
}

std::string BppLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = Lower(c);
    return out;
}

std::optional<DWORD> BppParseUnsigned(std::string_view text) {
    return Parse<uint32_t>(text);
}

std::optional<LONG> BppParseSigned(std::string_view text) {
    return Parse<int32_t>(text);
}

bool BppListHas(const BppNameList& names, std::string_view name) {
    if (names.empty())
        return true;
    for (const std::string& n : names)
        if (BppEqualNoCase(n, name))
            return true;
    return false;
}

std::optional<std::string_view> BppPairValue(const BppPairList& pairs, std::string_view name) {
    for (const auto& [n, v] : pairs)
        if (BppEqualNoCase(n, name))
            return v.empty() ? std::nullopt : std::optional<std::string_view>(v);
    return std::nullopt;
}
