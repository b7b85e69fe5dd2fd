// Environment references in a text.
#pragma once

#include <cstddef>

// Copies `text` into `dest`, replacing each %NAME% by the variable's value. Returns 1, or 0
// with an empty destination when a '%' has no closing '%', a name is longer than 64
// characters, a variable is unset or its value longer than 260 characters, or the result
// (with its NUL) does not fit `destSize`.
int ExpandEnvironmentText(const char* text, char* dest, size_t destSize);
