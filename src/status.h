// The status line that kill -USR1 asks for, at any time: during a run, or
// at a prompt, where it waits for the line editor to show it below the
// reply. Its text is progtext.h's statusline().
#pragma once

namespace recgen {

// Writes one status line on standard error, whether or not the progress
// line is shown: the records and bytes written so far, the time since they
// began and the rate, as "1200 records, 37200 bytes (37.2 kB) in 0:00:02,
// 18.6 kB/s"; it starts a new row where a prompt stands unended (see
// ttypromptrow()). Erases the progress line first where it is shown; the
// next redraw brings it back. Never waits: what standard error cannot take
// at once is dropped. Safe in a signal handler; cannot fail.
void progstatus();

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
