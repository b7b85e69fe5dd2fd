// Trace lines of GKI and the BTU task. They go to the platform debug trace once it is part of
// the build; until then this is the one place that decides where they go.
#pragma once

#include <cstdint>

[[gnu::format(printf, 2, 3)]] inline void GkiTraceLine(uint8_t /*type*/, const char* /*format*/,
                                                       ...) {}

#define GKI_TRACE(type, ...) GkiTraceLine((type), __VA_ARGS__)
