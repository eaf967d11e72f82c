// The text of the progress line, the stop line and the status line: pure
// functions of numbers, apart from any terminal. What a signal handler may
// call says so, and touches nothing but its arguments.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recgen {

// Appends n in decimal at *p and moves *p past it. Safe in a signal handler.
void putnum(char **p, uint64_t n);

// Appends the NUL-terminated s at *p, without its NUL, and moves *p past it.
// Safe in a signal handler.
void puttext(char **p, const char *s);

// Appends secs as h:mm:ss at *p, the hours in as many digits as they take,
// and moves *p past it. Safe in a signal handler.
void putclock(char **p, uint64_t secs);

// Appends x bytes (or bytes a second) in the unit that fits, with one
// decimal beyond bytes ("812 B", "37.2 kB", "1.9 GB"), and moves *p past it.
// Safe in a signal handler.
void putsize(char **p, double x);

// The most a status line takes, its line feed included.
constexpr size_t statusmax = 128;

// Lays out the status line for done records, bytes bytes, written in secs
// seconds: "1200 records, 37200 bytes (37.2 kB) in 0:00:02, 18.6 kB/s" and a
// line feed, at out (statusmax bytes, not NUL-terminated). Returns its
// length. Safe in a signal handler; cannot fail.
size_t statusline(char *out, int64_t done, uint64_t bytes, double secs);

// Returns the rate, in bytes a second, that the time left is estimated
// from: rate (the last estimate; 0 or less: none yet) moved toward the
// rate of the last dt seconds, in which moved bytes went out, by how much
// of ratetau those seconds are, as an exponentially weighted average. A
// stall weighs in as a rate of 0; dt of 0 or less changes nothing. Cannot
// fail.
double nextrate(double rate, double moved, double dt);

// The time constant of nextrate(), in seconds: a new rate has taken about
// two thirds of the estimate after this long.
constexpr double ratetau = 5.0;

// Lays out the progress text for done of total records, bytes of totalbytes
// after secs seconds, in at most cols columns: the fields for time left,
// rate, size (each in the unit that fits: "37.2 kB", "2.5 MB/s") and the
// percentage drop out in that order, leaving the count; where not even the
// count fits, the percentage stands alone, and where that does not fit
// either the text is empty. The rate is
// the run's average; the time left comes from recent (bytes a second, from
// nextrate()), or from the average while recent is 0 or less. No number is
// ever cut, except to fit cap. Writes it NUL-terminated to out (cap bytes)
// and returns its length; cannot fail.
size_t progline(char *out, size_t cap, size_t cols, int64_t done, int64_t total, uint64_t bytes,
                uint64_t totalbytes, double secs, double recent = 0);

// Lays out the line shown while a stop waits for the records in flight, in
// at most cols columns: "stopping after the records in flight; Ctrl-C again
// to stop now", shorter forms where that does not fit, or nothing. Writes it
// NUL-terminated to out (cap bytes) and returns its length; cannot fail.
size_t stopline(char *out, size_t cap, size_t cols);

}  // namespace recgen
