#include "drivers/cli/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zorian::cli {

std::optional<unsigned long> Number(const std::string& text, unsigned long low,
                                    unsigned long high, int base) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return std::nullopt;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* start = text.c_str() + (hex ? 2 : 0);
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(start, &end, hex ? 16 : base);
    if (errno != 0 || !end || *end || end == start || *start == '-' || *start == '+' ||
        v < low || v > high)
        return std::nullopt;
    return v;
}

int UsageError(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program,
                 message.c_str(), program);
    return 2;
}

int PrintVersion(const char* program) {
    std::printf("%s (Morvane) %s\n", program, MORVANE_VERSION);
    return 0;
}

}  // namespace zorian::cli
