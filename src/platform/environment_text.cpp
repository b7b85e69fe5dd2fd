#include "platform/environment_text.h"

#include "win32/environment.h"

#include <cstring>
#include <string>

namespace {
constexpr size_t kMaxName = 64;
constexpr size_t kMaxValue = 260;
}  // namespace

int ExpandEnvironmentText(const char* text, char* dest, size_t destSize) {
    if (!dest || destSize == 0)
        return 0;
    dest[0] = '\0';
    if (!text)
        return 0;
    std::string out;
    for (const char* p = text; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char* close = std::strchr(p + 1, '%');
        if (!close)
            return 0;
        std::string name(p + 1, close);
        if (name.size() > kMaxName)
            return 0;
        char value[kMaxValue + 1];
        DWORD length = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
        if (length == 0 || length > kMaxValue)
            return 0;
        out.append(value, length);
        p = close + 1;
    }
    if (out.size() + 1 > destSize)
        return 0;
    std::memcpy(dest, out.c_str(), out.size() + 1);
    return 1;
}
