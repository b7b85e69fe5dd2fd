// Small text helpers of the printing profile's printer side: case-blind comparison, decimal
// numbers as senders write them, and the name and pair lists read from requests.
#pragma once

#include "win32/types.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

bool BppEqualNoCase(std::string_view a, std::string_view b);
bool BppContainsNoCase(std::string_view text, std::string_view part);
std::string BppLower(std::string_view text);

// An unsigned or signed decimal number making up the whole text (blanks around it allowed);
// nothing when the text is not one or it does not fit 32 bits.
std::optional<DWORD> BppParseUnsigned(std::string_view text);
std::optional<LONG> BppParseSigned(std::string_view text);

// Names a request asks for; empty means every name.
using BppNameList = std::vector<std::string>;
bool BppListHas(const BppNameList& names, std::string_view name);

// Name and value pairs of a request; a lookup ignores case and gives nothing for an empty value.
using BppPairList = std::vector<std::pair<std::string, std::string>>;
std::optional<std::string_view> BppPairValue(const BppPairList& pairs, std::string_view name);
