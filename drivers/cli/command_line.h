// What the radio's programs (zoriand, zorianctl) share on their command lines: numbers checked
// against their range, usage errors that name the bad argument, and the version line.
#pragma once

#include <optional>
#include <string>

namespace zorian::cli {

// A whole decimal number (or hexadecimal with "0x", or in `base`) within [low, high]; nullopt
// for anything else, signs and trailing text included.
std::optional<unsigned long> Number(const std::string& text, unsigned long low,
                                    unsigned long high, int base = 10);

// Prints "PROGRAM: MESSAGE" and where the help is on standard error; returns exit status 2.
int UsageError(const char* program, const std::string& message);

// Prints "PROGRAM (Morvane) VERSION" on standard output; returns exit status 0.
int PrintVersion(const char* program);

}  // namespace zorian::cli
