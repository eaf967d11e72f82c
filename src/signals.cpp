// The few calls behind every handler, so that each unit says what it
// catches and why, not how.
#include "signals.h"

#include <signal.h>

#include <csignal>

namespace recgen {

void setsig(int sig, void (*fn)(int), int flags)
{
    struct sigaction sa {};
    sa.sa_handler = fn;
    sa.sa_flags = flags;
    (void)sigemptyset(&sa.sa_mask);
    if (fn != SIG_DFL && fn != SIG_IGN)
        for (int s : endsigs) (void)sigaddset(&sa.sa_mask, s);
    (void)sigaction(sig, &sa, nullptr);
}

bool ignored(int sig)
{
    struct sigaction old {};
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

void passon(int sig)
{
    setsig(sig, SIG_DFL);
    (void)raise(sig);
}

}  // namespace recgen
