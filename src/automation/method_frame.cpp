#include "automation/method_frame.h"

#include "platform/trace.h"

void LogMethodException(const char* source, const char* method, const char* what) {
    if (what)
        BtTrace(0, "%s: %s() caused an exception (%s)", source, method, what);
    else
        BtTrace(0, "%s: %s() caused an exception", source, method);
}
