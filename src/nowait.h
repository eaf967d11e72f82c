// Writes that never wait: the status line, the progress line and whatever a
// signal handler draws are courtesies, and a terminal or a pipe that cannot
// take them at once must not hold the run up, nor a handler that holds the
// ending signals back while it runs.
#pragma once

#include <cstddef>

namespace recgen {

// Learns how standard output and standard error can each be written without
// waiting: through a name that opens their pipe, FIFO or terminal anew, set
// not to block, for one write at a time; as the socket or regular file they
// are; or, for a pipe or FIFO without such a name, only when poll() finds
// room. Keeps no descriptor open, so that a file name recgen is given can
// reach only what its caller gave it. Call it before the handlers that
// write are installed; calling it again does nothing. Cannot fail: a
// stream that none of these fits is not written.
void nowaitopen();

// Stops every write to standard output or error that is the same file as
// fd, the record file (a name such as /dev/stderr): a status or progress
// line would land among the records. Call it before the first record is
// written. Cannot fail: where fd cannot be looked at, nothing changes.
void nowaitshun(int fd);

// Writes to path (size bytes) a name that opens anew the pipe, FIFO or
// terminal that fd writes to, and returns true; returns false where fd is
// none of these or the build knows no such name. Chosen by the build
// (nowait_linux.cpp, nowait_posix.cpp).
bool nowaitname(int fd, char *path, size_t size);

// Writes to fd (standard output or standard error) what of the n bytes at
// p it takes at once, and drops the rest. Returns the bytes written: n, or
// fewer, 0 included, when there was no room or the write failed. Safe in a
// signal handler.
size_t nowrite(int fd, const char *p, size_t n);

}  // namespace recgen
