#include "stack/driver/stack_trace.h"

namespace stack_trace {

BYTE BtmLevel() {
    return 0;
}
BYTE AppLevel() {
    return 0;
}
void Line(WORD, const char*, ...) {}

}  // namespace stack_trace
