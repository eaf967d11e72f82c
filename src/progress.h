// The progress line of a long run: drawn on standard error while it is a
// terminal and recgen its foreground job, fitted to the terminal's width,
// and erased so that the screen is left as a run without it would leave it;
// the status line (status.h) is written over it. Its text is progtext.h's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recgen {

// Starts the line for a run of total records (totalbytes bytes) into the file
// open as outfd, and the clock of progstatus(). The line is drawn only when standard error is a terminal,
// outfd is not one, and the prompts cannot be under it (standard output at a
// terminal with the replies from elsewhere leaves them on the cursor's row).
// Cannot fail; when the line does not belong, the other calls do nothing.
void progstart(int outfd, int64_t total, uint64_t totalbytes);

// Notes that done records, bytes bytes, are written (for progstatus() too),
// and redraws the line after the run's first second, four times a second at
// most (at once the first time after progstopping()), while recgen is the
// terminal's foreground job and the terminal's width is known (from the
// terminal, else from COLUMNS). Reads the clock once; cannot fail.
void progtick(int64_t done, uint64_t bytes);

// Makes the line read clock (seconds, monotonic) instead of the system's;
// null puts the system's back. For tests that must not depend on timing.
void progsetclock(double (*clock)());

// Notes that the run is to stop once the records in flight are out; from
// the next tick on, the line says so instead of its figures. Safe in a
// signal handler; cannot fail.
void progstopping();

// Erases the line for good, for a signal handler about to end recgen: no
// redraw from another thread follows. Safe in a signal handler; cannot fail.
void progquit();

// Erases the line if it is on the screen and recgen is in the foreground,
// and leaves Ctrl-Z to its default action. Cannot fail.
void progend();

// The widest the line is ever drawn, in columns: the whole text is
// shorter, and a wider terminal gains nothing.
constexpr size_t progmaxcols = 120;

// For the status line: sets *done, *bytes and *secs to the records and
// bytes written so far and the seconds since they began. Safe in a signal
// handler; cannot fail.
void progfigures(int64_t *done, uint64_t *bytes, double *secs);

// For the status line, written over the progress line's row: sets
// *onscreen when the line belongs on this terminal's screen and recgen is
// in the foreground; there erases it and returns the columns it took, which
// the status line covers with blanks in case a redraw comes between. Safe
// in a signal handler; cannot fail.
size_t progmakeroom(bool *onscreen);

// Notes that the row the line stood on now holds a status line, ended: the
// next draw starts on a clear row. Safe in a signal handler.
void progrowtaken();

}  // namespace recgen
