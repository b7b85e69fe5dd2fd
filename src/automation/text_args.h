// Text arguments of the automation methods on their way to the connection manager, which keeps
// a service name in a 100-byte field and a path in 260 wide characters: what does not fit is
// refused with E_INVALIDARG rather than cut, so a request never names another service or file
// than the client asked for.
#pragma once

#include "win32/com/com.h"

#include <cstddef>

inline constexpr size_t kServiceNameBytes = 100;
inline constexpr size_t kPathChars = 260;

// The BSTR in the ANSI code page, NUL-ended in `out` (`size` bytes with the NUL); a null BSTR
// is "". E_INVALIDARG when it cannot be converted or does not fit.
HRESULT BstrToAnsi(BSTR text, char* out, size_t size);
// S_OK when the BSTR with its NUL fits `chars` wide characters; E_INVALIDARG otherwise.
HRESULT CheckPathLength(BSTR text, size_t chars = kPathChars);
