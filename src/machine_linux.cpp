// The probes on Linux: the affinity mask, the cgroup CPU quota,
// /proc/loadavg, and thread names of the kernel's 15 characters.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "machine.h"

namespace recgen {

int cpusallowed()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    int n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    // A quota of one CPU on a machine of many runs one thread at a time:
    // a second lane would only wait for the first's share of the time.
    int quota = cgroupcpus("");
    if (quota > 0) n = std::min(n, quota);
    return std::max(n, 1);
}

int cpusonline() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

int runnable()
{
    int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char b[128];
    ssize_t n = read(fd, b, sizeof b - 1);
    (void)close(fd);  // read only: nothing to lose
    if (n <= 0) return -1;
    b[n] = '\0';
    return runningof(b);
}

void namethread(std::thread &t, const char *name) { (void)pthread_setname_np(t.native_handle(), name); }

}  // namespace recgen
