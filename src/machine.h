// What the machine lets recgen use: the CPUs it may run on, how busy the
// machine is, and the threads it starts. The live probes are the platform's
// (machine_linux.cpp, or machine_posix.cpp with one lane everywhere else);
// the parsers of what they read are plain functions, tested on fixtures.
#pragma once

#include <thread>

namespace recgen {

// Returns the CPUs this process may run on: its affinity mask, cut to what
// its CPU quota (cgroup) lets it use at once; at least 1. Cannot fail.
int cpusallowed();

// Returns the CPUs online, or -1 when unknown.
int cpusonline();

// Returns the threads ready to run on the whole machine now, the caller
// included, or -1 when unknown.
int runnable();

// Gives the thread t a name that top -H and the like show; a system that
// cannot name threads leaves it unnamed.
void namethread(std::thread &t, const char *name);

// Returns the threads ready to run that a /proc/loadavg line reports (the
// 3 of "0.52 0.58 0.59 3/512 4821"), or -1 if the line reports none.
int runningof(const char *loadavg);

// Returns the CPUs that the tightest CPU quota over this process's cgroup
// and each ancestor visible to it allows, rounded down and at least 1, or 0
// when none limits it. Reads proc/self/cgroup, proc/self/mountinfo and the
// cgroup files under root ("" for the live system, a fixture's folder in
// tests), cgroup v2 (cpu.max) and v1 (cpu.cfs_quota_us, cpu.cfs_period_us)
// alike. A file that is missing, unreadable or malformed limits nothing.
int cgroupcpus(const char *root);

}  // namespace recgen
