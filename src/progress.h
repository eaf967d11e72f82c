// The progress line of a long run: drawn on standard error while it is a
// terminal and recgen its foreground job, fitted to the terminal's width,
// and erased so that the screen is left as a run without it would leave it;
// and the status line that kill -USR1 asks for. Its text is progtext.h's.
#pragma once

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

// Writes one status line on standard error, whether or not the progress
// line is shown: the records and bytes written so far, the time since they
// began and the rate, as "1200 records, 37200 bytes (37.2 kB) in 0:00:02,
// 18.6 kB/s"; it starts a new row where a prompt stands unended (see
// progpromptrow()). Erases the progress line first where it is shown; the next
// redraw brings it back. Never waits: what standard error cannot take at
// once is dropped. Safe in a signal handler; cannot fail.
void progstatus();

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

// Notes that a prompt was just written unended on the cursor's row, the
// replies coming from elsewhere unechoed: where standard output and
// standard error are terminals, the next status line starts a row of its
// own. Cannot fail.
void progpromptrow();

// While on, a status request keeps its line for progshowstatus() instead
// of writing it: a reply is being typed at the terminal that standard error
// shows, and the line would land inside it. Turning it off writes a line
// still kept, on the row the cursor is on. Cannot fail.
void progholdstatus(bool on);

// Returns true when a status line kept while held waits to be shown.
bool progstatuswaits();

// Writes the kept status line, if any, on a row of its own below the
// cursor's, and leaves the cursor at the start of the row below it, where
// the caller draws its prompt and the reply so far again. Returns false
// when no line was kept or the terminal did not take it whole (stopped with
// Ctrl-S): the reply on the screen then stays as it is, with no redraw.
bool progshowstatus();

}  // namespace recgen
