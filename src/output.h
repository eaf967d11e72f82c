// Getting bytes into the record file: a buffer goes out whole, whatever
// signals come while it is on its way.
#pragma once

#include <cstddef>

namespace recgen {

// Writes the n bytes of p to fd, going on after a short write and after a
// write cut short by a signal whose handler returned. Returns how many bytes
// reached fd: n, or fewer when a write failed (errno says why).
size_t writeall(int fd, const char *p, size_t n);

}  // namespace recgen
