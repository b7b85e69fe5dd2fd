// GUIDs as registry text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
#pragma once

#include "win32/types.h"

inline constexpr size_t kGuidTextSize = 39;  // 38 characters and the NUL

// Writes the braced text of `guid` into `text`, which has room for kGuidTextSize bytes.
void GuidToText(const GUID& guid, char* text);

// Parses the braced text into `guid`; text of another shape, or with a character that is not a
// hex digit where one belongs, leaves `guid` as it was.
void GuidFromText(GUID& guid, const char* text);
