// The processor time a process has used, for the benchmarks that report a cost per call or per
// megabyte.
#pragma once

#include <sys/types.h>

namespace testsupport {

// utime + stime of `pid` in seconds, all its threads (this process's own from getrusage);
// 0 when the process cannot be read.
double ProcessorSeconds(pid_t pid);

}  // namespace testsupport
