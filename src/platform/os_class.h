// Operating-system classification. Callers compare classes by order: above kOsNt4 means
// Windows 2000 or later, above kOsWin2000 XP or later, below kOsNt4 the 95/98/Me family.
#pragma once

inline constexpr int kOsUnknown = 0;
inline constexpr int kOsWin95 = 1;
inline constexpr int kOsWin98 = 2;
inline constexpr int kOsWinMe = 3;
inline constexpr int kOsNt4 = 4;
inline constexpr int kOsWin2000 = 5;
inline constexpr int kOsXpOrLater = 6;

// Worked out anew from the system's version information on every call (never cached).
int GetOsClass();
