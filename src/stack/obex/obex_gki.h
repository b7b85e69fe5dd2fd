// Pool buffers for the OBEX codec. Until the GKI pools are part of the tree this falls back to
// heap buffers with the same calls, so that the codec can be built and tested on its own.
#pragma once

#include "win32/types.h"

#if __has_include("stack/gki/gki.h")
#include "stack/gki/gki.h"
#else
#include <cstdlib>

struct StackMsgHeader {
    WORD event;   // 0: message class in the high byte
    WORD len;     // 2: payload bytes
    WORD offset;  // 4: payload offset behind this header
    WORD kind;    // 6
};
static_assert(sizeof(StackMsgHeader) == 8);

inline constexpr WORD kObexFallbackBufferSize = 16448;

inline void* GKI_get_buffer(WORD size) {
    if (size == 0 || size > kObexFallbackBufferSize) {
        return nullptr;
    }
    auto* p = static_cast<BYTE*>(std::malloc(kObexFallbackBufferSize + 16));
    *reinterpret_cast<WORD*>(p) = size;
    return p + 16;
}
inline void* GKI_get_pool_buffer(BYTE) {
    return GKI_get_buffer(kObexFallbackBufferSize);
}
inline WORD GKI_get_buffer_size(void* p) {
    return p ? kObexFallbackBufferSize : 0;
}
inline void GKI_free_buffer(void* p) {
    if (p) {
        std::free(static_cast<BYTE*>(p) - 16);
    }
}
#endif
