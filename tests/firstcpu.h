// Confining the test process to one CPU, for tests of what recgen does there.
#pragma once

#include <sched.h>

// Returns the set holding only the first CPU of cpus.
inline cpu_set_t firstof(const cpu_set_t &cpus)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int k = 0; k < CPU_SETSIZE; k++)
        if (CPU_ISSET(k, &cpus)) {
            CPU_SET(k, &one);
            break;
        }
    return one;
}
