// Registry text in the REGEDIT4 form: "[HKEY_LOCAL_MACHINE\Path]" sections with "name"="text",
// dword:, hex: and hex(N): values, @ for the default value, "[-KEY]" and "name"=- to delete.
// Inside quotes \" \\ and \xHH stand for one byte each; control bytes are always written as
// \xHH, and a key path holding one is written quoted: ["HKEY_CURRENT_USER\\a\x0ab"].
#pragma once

#include "win32/registry.h"

#include <string>

// Applies a registry text to the hives, all or nothing: one transaction per hive, kept only
// when every line applied. On a malformed line returns ERROR_INVALID_DATA, on a registry error
// that error, with "line N: why" in *error.
LONG RegImportText(const std::string& text, std::string* error);

// Writes the key at path (e.g. "HKEY_CURRENT_USER\Software\Kelvorn") with its values and all
// its subkeys as registry text, headed by "REGEDIT4". Importing the text recreates the tree
// exactly.
LONG RegExportText(const std::string& path, std::string& out);

// One value as the right-hand side of a registry text line ("text" in quotes, dword:..., hex:...).
std::string RegFormatValue(DWORD type, const BYTE* data, DWORD size);
// Parses such a right-hand side; false when it is malformed.
bool RegParseValue(const std::string& text, DWORD& type, std::string& data);

// Splits "HKEY_...\Sub\Path" into its root handle and the rest; false for an unknown root.
bool RegSplitKeyPath(const std::string& path, HKEY& root, std::string& sub);
