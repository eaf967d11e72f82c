// Writes that never wait: the status line, the progress line and whatever a
// signal handler draws are courtesies, and a terminal or a pipe that cannot
// take them at once must not hold the run up, nor a handler that holds the
// ending signals back while it runs.
#pragma once

#include <cstddef>

namespace recgen {

// Gives standard output and standard error each a descriptor of their own
// for nowrite() where the system can: opened anew on the same pipe, FIFO or
// terminal, and set not to block, so that the open file that other
// processes share keeps its settings. Call it before the handlers that
// write are installed; calling it again does nothing. Cannot fail: a
// stream without one is written only when there is room.
void nowaitopen();

// Returns a new descriptor, opened not to block and closed on exec, on the
// pipe, FIFO or terminal that fd writes to, or -1 where fd is none of these
// or the system cannot open one. Chosen by the build (nowait_linux.cpp,
// nowait_posix.cpp).
int nowaitdup(int fd);

// Writes to fd (standard output or standard error) what of the n bytes at
// p it takes at once, and drops the rest. Returns the bytes written: n, or
// fewer, 0 included, when there was no room or the write failed. Safe in a
// signal handler.
size_t nowrite(int fd, const char *p, size_t n);

}  // namespace recgen
