// Getting bytes into the record file: a buffer goes out whole, whatever
// signals come while it is on its way, and a slow reader can be watched.
#pragma once

#include <cstddef>

namespace recgen {

// What writeall() tells while a reader holds a write up.
struct heldup {
    // Called with the bytes of the buffer that have reached the file so far,
    // once everyms after the write began and then at most once each
    // everyms, as long as the rest does not fit.
    void (*fn)(size_t done, void *arg);
    void *arg;
    int everyms;
};

// Writes the n bytes of p to fd, going on after a short write, after a
// write cut short by a signal whose handler returned, and, where fd does not
// block (see nonblocking()), once there is room again. While there is none,
// calls held->fn (held may be null). Returns how many bytes reached fd: n,
// or fewer when a write failed (errno says why).
size_t writeall(int fd, const char *p, size_t n, const heldup *held = nullptr);

// Makes writes to fd, when it is a pipe or a FIFO, return with what fits
// instead of waiting for the reader, so that writeall() can tell how far a
// write has got. Returns the file status flags to put back with fcntl()
// before fd is closed, or -1 when fd is left as it was.
int nonblocking(int fd);

}  // namespace recgen
