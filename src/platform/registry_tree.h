// Copying a registry tree from one open key into another.
#pragma once

#include "win32/registry.h"

// Copies the values and, recursively, the subkeys of `source` into `target`. Values and
// subkeys already in the target stay unless a copied one replaces them, so copying into a
// non-empty target merges. The name and data buffers are sized from the source key's own
// information, so every value is copied whatever its size. Returns the first error met (the
// copy goes on past it), or 0.
LONG CopyRegistryTree(HKEY source, HKEY target);
