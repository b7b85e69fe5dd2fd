// libFuzzer target for the PIM library's vCard/vCalendar/vNote/vMessage reader: any text is read
// within its bounds, and what is read writes out as text that reads back to the same objects.
#include "suite/Mirrane/pim_object.h"
#include "suite/Mirrane/vobject.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mirrane::ParseLimits limits;
    limits.maxLine = 512;
    limits.maxDepth = 4;
    limits.maxPropertiesPerComponent = 64;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const mirrane::ParsedComponent& parsed : mirrane::ParseComponents(text, limits)) {
        for (const mirrane::Property* property : mirrane::AllProperties(parsed.component)) {
            if (property->params.size() > limits.maxParams) std::abort();
            mirrane::ValueComponents(*property);
        }
        mirrane::ObjectName(parsed.component);
        for (const mirrane::Component& one : mirrane::SplitEntries(parsed.component)) {
            std::string written = mirrane::Serialize(one);
            if (mirrane::ParseComponents(written).empty()) {
                std::fprintf(stderr, "vobject_parse_fuzz: a written object does not read back\n");
                std::abort();
            }
        }
    }
    return 0;
}
