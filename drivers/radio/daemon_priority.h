// zoriand's scheduling priority. Every transfer on the radio passes through the daemon, and the
// scheduler shares processors by thread: with many transfers the daemon's one loop gets one share
// against the many threads of the hosts it serves, and each transfer waits whenever it waits for
// a processor. A kernel-mode driver's work runs ahead of user threads; the daemon, which stands
// for one, asks for a better share when it may.
#pragma once

namespace zorian {

// The nice value zoriand asks for: ahead of ordinary threads, still behind real-time ones and
// still preempted by the scheduler's fairness (a spinning daemon cannot take a machine).
constexpr int kDaemonNice = -10;

// Sets the calling thread's nice value to `nice` (threads it starts later inherit it) when that
// is a higher priority than it has now and the process may; never lowers it (a service manager
// may have given more). Returns the nice value in effect afterwards.
int RaiseOwnPriority(int nice);

}  // namespace zorian
