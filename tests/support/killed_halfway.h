// A child process killed in the middle of its work, for the tests that what a crash
// interrupts leaves nothing behind.
#pragma once

#include <csignal>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// In the child's work: tells the parent that the work is where it should die, and waits.
inline void ReadyToBeKilled(int ready) {
    char one = 1;
    if (write(ready, &one, 1) != 1)
        _exit(1);
    pause();
}

// Forks a child that runs `work(ready)`; once the work calls ReadyToBeKilled(ready) the child is
// killed (SIGKILL) and reaped. False when the child ended before it got there.
inline bool KillChildHalfway(const std::function<void(int ready)>& work) {
    int ready[2];
    if (pipe(ready) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        work(ready[1]);
        _exit(0);
    }
    close(ready[1]);
    char one = 0;
    const bool reached = pid > 0 && read(ready[0], &one, 1) == 1;
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(ready[0]);
    return reached;
}

}  // namespace testsupport
