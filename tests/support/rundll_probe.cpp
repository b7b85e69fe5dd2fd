// A library with a DLL-host entry point for tests: writes the argument text it was given to
// the file named by RUNDLL_PROBE_OUT.
#include "win32/types.h"

#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void Probe(HWND, HINSTANCE, LPSTR text, int) {
    const char* out = std::getenv("RUNDLL_PROBE_OUT");
    if (!out)
        return;
    if (FILE* f = std::fopen(out, "w")) {
        std::fputs(text, f);
        std::fclose(f);
    }
}
