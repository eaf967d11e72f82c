// A deadline for a test that could hang: a slip in how threads wait for
// each other ends the test process within seconds, with a message, instead
// of running into ctest's timeout.
#pragma once

#include <unistd.h>

#include <csignal>

inline void deadlinehit(int)
{
    const char m[] = "\ndeadline passed: the test hung\n";
    (void)!write(STDERR_FILENO, m, sizeof m - 1);
    _exit(3);
}

// Ends the process unless cleardeadline() comes within secs seconds.
inline void setdeadline(unsigned secs)
{
    (void)signal(SIGALRM, deadlinehit);
    alarm(secs);
}

inline void cleardeadline() { alarm(0); }
