// The hands-free unit's reading of a phone's result lines: which result code a line carries,
// and the data of the codes that carry some (indicator list and values, indicator events,
// caller id, call waiting, speaker gain). Lines come without their CR LF framing. Every parser
// leaves its state untouched when the line or its arguments are not what the code prescribes.
#pragma once

#include "win32/types.h"

#include <optional>
#include <string>
#include <string_view>

// Result codes in the order lines are matched against them (a line's event is its index).
enum HfResult : BYTE {
    kHfOk = 0,
    kHfRing = 1,
    kHfError = 2,
    kHfVgm = 3,
    kHfVgs = 4,
    kHfCcwa = 5,
    kHfChld = 6,
    kHfChup = 7,
    kHfCind = 8,
    kHfClip = 9,
    kHfCmer = 10,
    kHfCiev = 11,
    kHfVts = 12,
    kHfBinp = 13,
    kHfBldn = 14,
    kHfBvra = 15,
    kHfNrec = 16,
    kHfBsir = 17,
    kHfBrsf = 18,
};

// The code `line` begins with (compared without case, as a prefix), or nothing.
std::optional<HfResult> MatchHfResult(std::string_view line);

// Values an indicator may take, as the phone's indicator list gave them.
struct HfValueList {
    static constexpr BYTE kMax = 32;
    BYTE count = 0;
    BYTE values[kMax] = {};
};

inline constexpr BYTE kHfUnknown = 0xFF;

// What the unit knows of the phone's "call", "service" and "call_setup" indicators.
struct HfIndicators {
    HfValueList callValues, serviceValues, callSetupValues;
    BYTE callPos = kHfUnknown, servicePos = kHfUnknown, callSetupPos = kHfUnknown;
    BYTE call = 0, service = 0, callSetup = 0;
    BYTE lastCall = 0, lastService = 0, lastCallSetup = 0;

    // True once when a current value differs from the one last reported; the current values
    // then count as reported.
    bool TakeChange();
};

// One value group without its parentheses ("0-3", "0,1", "0-2,5"); returns the count stored.
BYTE ParseValueList(std::string_view group, HfValueList& out);
// `value` when the list allows it, else kHfUnknown.
BYTE IndicatorValueOrNone(BYTE value, const HfValueList& list);

// "+CIND: (...)" answering "AT+CIND=?": positions and allowed values of the three indicators.
bool ParseIndicatorList(std::string_view line, HfIndicators& ind);
// "+CIND: v,v,..." answering "AT+CIND?": the current values.
bool ParseIndicatorValues(std::string_view line, HfIndicators& ind);
// "+CIEV: n,v": one indicator changed.
bool ParseIndicatorEvent(std::string_view line, HfIndicators& ind);
// "+CLIP: "number",type,,,"name"": the text to show, the name when given, else the number
// (" " for an empty number).
std::optional<std::string> ParseCallerId(std::string_view line);
// "+CCWA: "number",...": the waiting caller's number.
std::optional<std::string> ParseCallWaiting(std::string_view line);
// "+VGS:n" or "+VGS=n": the speaker gain.
std::optional<BYTE> ParseSpeakerGain(std::string_view line);
