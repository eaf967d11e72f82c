// The probes where recgen knows no way to ask which CPUs it may use: one
// lane, so that it never competes with itself for a CPU it does not have.
#include "machine.h"

namespace recgen {

int cpusallowed() { return 1; }

int cpusonline() { return -1; }

int runnable() { return -1; }

void namethread(std::thread &, const char *) {}

}  // namespace recgen
