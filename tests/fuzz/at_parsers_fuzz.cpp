// The AT line assembly and every parser of the headset and hands-free texts, on whatever a peer
// may send: input is cut into reads at its zero bytes, assembled into lines, and each line goes
// through all parsers with one indicator state that lives across lines, as on a link.
#include "profiles/audio/at_line_assembler.h"
#include "profiles/audio/headset_at.h"
#include "profiles/audio/hf_results.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AtLineAssembler assembler;
    HfIndicators ind;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto onLine = [&](std::string_view line) {
        BYTE gain = 0;
        ParseHeadsetCommand(line, &gain);
        ParseGatewayResult(line, &gain);
        MatchHfResult(line);
        ParseIndicatorList(line, ind);
        ParseIndicatorValues(line, ind);
        ParseIndicatorEvent(line, ind);
        ind.TakeChange();
        ParseCallerId(line);
        ParseCallWaiting(line);
        ParseSpeakerGain(line);
        HfValueList list;
        ParseValueList(line, list);
        if (list.count > HfValueList::kMax)
            __builtin_trap();
    };
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\0', start);
        if (end == std::string_view::npos)
            end = input.size();
        assembler.Feed(input.substr(start, end - start), onLine);
        start = end + 1;
    }
    return 0;
}
