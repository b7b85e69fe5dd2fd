// The user's country, as the locale functions report it. The country is the territory of the
// POSIX locale (LC_ALL, else LC_CTYPE, else LANG, e.g. "fr_FR.UTF-8" is France); without one
// it is the United States, the country of the C locale.
#pragma once

#include "win32/types.h"

using GEOID = LONG;
using GEOTYPE = DWORD;
using GEOCLASS = DWORD;
using LCID = DWORD;
using LCTYPE = DWORD;
using LANGID = WORD;

inline constexpr GEOCLASS GEOCLASS_NATION = 16;
inline constexpr GEOTYPE GEO_ISO2 = 4;
inline constexpr GEOID GEOID_NOT_AVAILABLE = -1;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCTYPE LOCALE_ICOUNTRY = 0x0005;

// Our nation ids are opaque: callers only hand them back to GetGeoInfoA.
GEOID GetUserGeoID(GEOCLASS geoClass);
// GEO_ISO2 only; returns the characters copied with the NUL, or the size needed when `size`
// is 0; 0 with ERROR_INSUFFICIENT_BUFFER or ERROR_INVALID_PARAMETER.
int GetGeoInfoA(GEOID location, GEOTYPE type, LPSTR data, int size, LANGID language);
// LOCALE_ICOUNTRY only: the international dialling code of the country, as text (a table of
// common countries; any other reads as 1).
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size);
