#include "profiles/audio/hf_results.h"

#include "stack/driver/stack_trace.h"

#include <algorithm>

#include <cctype>

namespace {

constexpr std::string_view kResultCodes[] = {
    "OK",    "RING",  "ERROR", "+VGM",  "+VGS",  "+CCWA", "+CHLD", "+CHUP", "+CIND", "+CLIP",
    "+CMER", "+CIEV", "+VTS",  "+BINP", "+BLDN", "+BVRA", "+NREC", "+BSIR", "+BRSF",
};

constexpr size_t kMaxNumberText = 32;
constexpr size_t kMaxNameText = 127;
constexpr size_t kMaxGroupText = 255;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The arguments of a `code` line: what follows the code and one more character (":" for the
// data codes, ":" or "=" for the gain), leading spaces skipped. Nothing when the line is not
// that code's (logged as 0 too short, 2 wrong prefix). Codes compare with case here.
std::optional<std::string_view> Arguments(std::string_view line, std::string_view code,
                                          bool colon) {
    if (line.size() < code.size() + 1) {
        APP_TRACE(2, "Illegal %.*s 0\n", static_cast<int>(code.size()), code.data());
        return std::nullopt;
    }
    if (line.substr(0, code.size()) != code || (colon && line[code.size()] != ':')) {
        APP_TRACE(2, "Illegal %.*s 2\n", static_cast<int>(code.size()), code.data());
        return std::nullopt;
    }
    std::string_view args = line.substr(code.size() + 1);
    while (!args.empty() && args.front() == ' ')
        args.remove_prefix(1);
    return args;
}

// Comma-separated decimal numbers, each kept in 8 bits; nothing when another character occurs.
struct NumberList {
    BYTE count = 0;
    BYTE values[HfValueList::kMax] = {};
};
std::optional<NumberList> ReadNumberList(std::string_view args) {
    NumberList list;
    BYTE number = 0;
    auto store = [&] {
        if (list.count < HfValueList::kMax)
            list.values[list.count++] = number;
        number = 0;
    };
    for (char c : args) {
        if (c >= '0' && c <= '9') {
            number = static_cast<BYTE>(number * 10 + (c - '0'));
        } else if (c == ',') {
            store();
        } else if (c == '\r' || c == '\0') {
            break;
        } else {
            return std::nullopt;
        }
    }
    store();
    return list;
}

// The text of a quoted field starting at `at` (which must be a double quote), at most `max`
// characters; `at` moves past the closing quote.
std::optional<std::string> QuotedText(std::string_view args, size_t& at, size_t max) {
    if (at >= args.size() || args[at] != '"')
        return std::nullopt;
    ++at;
    std::string text;
    while (at < args.size() && args[at] != '"') {
        if (text.size() < max)
            text.push_back(args[at]);
        ++at;
    }
    if (at < args.size())
        ++at;
    return text;
}

}  // namespace

std::optional<HfResult> MatchHfResult(std::string_view line) {
    for (size_t i = 0; i < std::size(kResultCodes); ++i)
        if (StartsWithNoCase(line, kResultCodes[i]))
            return static_cast<HfResult>(i);
    return std::nullopt;
}

bool HfIndicators::TakeChange() {
    if (call == lastCall && service == lastService && callSetup == lastCallSetup)
        return false;
    lastCall = call;
    lastService = service;
    lastCallSetup = callSetup;
    return true;
}

BYTE ParseValueList(std::string_view group, HfValueList& out) {
    out.count = 0;
    BYTE number = 0;
    bool range = false;
    auto store = [&](BYTE v) {
        if (out.count < HfValueList::kMax)
            out.values[out.count++] = v;
    };
    auto close = [&] {
        if (range) {
            range = false;
            // An int counter: a range that ends at 255 must end.
            const int first = out.count ? out.values[out.count - 1] + 1 : 0;
            for (int v = first; v <= number && out.count < HfValueList::kMax; ++v)
                store(static_cast<BYTE>(v));
        } else {
            store(number);
        }
    };
    for (char c : group) {
        if (c == ')' || c == '\0')
            break;
        if (c >= '0' && c <= '9') {
            number = static_cast<BYTE>(number * 10 + (c - '0'));
        } else if (c == 'x') {
            number |= 0x80;
        } else if (c == '-') {
            store(number);
            range = true;
            number = 0;
        } else if (c == ',') {
            close();
            number = 0;
        }
    }
    close();
    return out.count;
}

BYTE IndicatorValueOrNone(BYTE value, const HfValueList& list) {
    for (BYTE i = 0; i < list.count; ++i)
        if (list.values[i] == value)
            return value;
    return kHfUnknown;
}

bool ParseIndicatorList(std::string_view line, HfIndicators& ind) {
    const auto args = Arguments(line, "+CIND", true);
    if (!args)
        return false;
    ind.callValues.count = ind.serviceValues.count = ind.callSetupValues.count = 0;
    struct Named {
        std::string_view head;
        BYTE* pos;
        HfValueList* values;
    };
    const Named named[] = {
        {"(\"call\",(", &ind.callPos, &ind.callValues},
        {"(\"service\",(", &ind.servicePos, &ind.serviceValues},
        {"(\"call_setup\",(", &ind.callSetupPos, &ind.callSetupValues},
    };
    std::string_view rest = *args;
    int position = 0;
    while (!rest.empty()) {
        const Named* hit = nullptr;
        for (const Named& n : named)
            if (rest.substr(0, n.head.size()) == n.head)
                hit = &n;
        if (hit) {
            *hit->pos = static_cast<BYTE>(position++);
            rest.remove_prefix(hit->head.size());
            const size_t close = rest.find(')');
            const std::string_view group =
                rest.substr(0, std::min({close, rest.size(), kMaxGroupText}));
            ParseValueList(group, *hit->values);
            // The group's ")", then the item's ")" and the "," after it.
            rest.remove_prefix(std::min(
                rest.size(), close == std::string_view::npos ? rest.size() : close + 1 + 2));
        } else if (rest.front() == '(') {
            ++position;
            int depth = 0;
            size_t i = 0;
            for (; i < rest.size(); ++i) {
                if (rest[i] == '(')
                    ++depth;
                else if (rest[i] == ')' && --depth == 0)
                    break;
            }
            rest.remove_prefix(std::min(rest.size(), i + 1 + 1));
        } else {
            break;
        }
    }
    return true;
}

bool ParseIndicatorValues(std::string_view line, HfIndicators& ind) {
    const auto args = Arguments(line, "+CIND", true);
    if (!args)
        return false;
    const auto numbers = ReadNumberList(*args);
    if (!numbers)
        return false;
    auto take = [&](BYTE pos, const HfValueList& allowed, BYTE& current) {
        if (pos < numbers->count)
            current = IndicatorValueOrNone(numbers->values[pos], allowed);
    };
    take(ind.callPos, ind.callValues, ind.call);
    take(ind.servicePos, ind.serviceValues, ind.service);
    take(ind.callSetupPos, ind.callSetupValues, ind.callSetup);
    return true;
}

bool ParseIndicatorEvent(std::string_view line, HfIndicators& ind) {
    const auto args = Arguments(line, "+CIEV", true);
    if (!args)
        return false;
    const auto numbers = ReadNumberList(*args);
    if (!numbers || numbers->count < 2)
        return false;
    const int indicator = numbers->values[0];
    const BYTE value = numbers->values[1];
    // Indicator numbers count from 1; an unset position (0xFF) matches nothing.
    if (ind.callPos != kHfUnknown && indicator == ind.callPos + 1)
        ind.call = value;
    if (ind.servicePos != kHfUnknown && indicator == ind.servicePos + 1)
        ind.service = value;
    if (ind.callSetupPos != kHfUnknown && indicator == ind.callSetupPos + 1)
        ind.callSetup = value;
    return true;
}

std::optional<std::string> ParseCallerId(std::string_view line) {
    const auto args = Arguments(line, "+CLIP", true);
    if (!args)
        return std::nullopt;
    size_t at = 0;
    auto number = QuotedText(*args, at, kMaxNumberText);
    if (!number)
        return std::nullopt;
    for (int commas = 0; at < args->size() && commas < 4; ++at)
        if ((*args)[at] == ',')
            ++commas;
    std::string name;
    const size_t quote = args->find('"', at);
    if (quote != std::string_view::npos) {
        at = quote;
        name = QuotedText(*args, at, kMaxNameText).value_or("");
    }
    if (!name.empty())
        return name;
    return number->empty() ? std::string(" ") : *number;
}

std::optional<std::string> ParseCallWaiting(std::string_view line) {
    const auto args = Arguments(line, "+CCWA", true);
    if (!args)
        return std::nullopt;
    size_t at = 0;
    return QuotedText(*args, at, kMaxNumberText);
}

std::optional<BYTE> ParseSpeakerGain(std::string_view line) {
    // "+VGS" and one more character, ":" or "=".
    const auto args = Arguments(line, "+VGS", false);
    if (!args)
        return std::nullopt;
    const auto numbers = ReadNumberList(*args);
    if (!numbers || numbers->count == 0)
        return std::nullopt;
    return numbers->values[0];
}
