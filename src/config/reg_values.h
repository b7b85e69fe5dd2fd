// Reading and writing single values of an open key into the fixed fields of the records.
// A value that is missing or does not fit leaves its field as it was.
#pragma once

#include "win32/registry.h"

#include <cstddef>

// Reads a number of at most 4 bytes into `field`; returns the registry result.
LONG ReadDwordValue(HKEY key, const char* name, DWORD& field);

// Reads a text of at most `size` bytes into `field` and makes sure it ends with a NUL: a text
// stored without one is terminated after its bytes, and one that fills the whole field loses
// its last byte to the terminator. Returns the registry result.
LONG ReadTextValue(HKEY key, const char* name, char* field, size_t size);

// Writes a number as REG_DWORD of 4 bytes.
LONG WriteDwordValue(HKEY key, const char* name, DWORD value);

// Writes a text as REG_SZ of its length plus the NUL.
LONG WriteTextValue(HKEY key, const char* name, const char* text);

// Copies a text into a fixed field, cut to fit and always terminated.
void CopyText(char* field, size_t size, const char* text);
