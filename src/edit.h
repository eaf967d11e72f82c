// Line editing at a terminal, where the build has it: edit_readline.cpp
// with GNU readline, else edit_none.cpp, and replies are read plainly.
#pragma once

#include <signal.h>

#include <cstddef>

#include "reply.h"
#include "tty.h"

namespace recgen {

// The signals that ask a reader for a redraw, fg and a status request, are
// held back while it reads (hold) and let in only while it waits for a key,
// so that one that comes after their flags were looked at still cuts the
// wait short. *open receives the mask to wait with and, with !hold, is put
// back. Cannot fail.
void holdredraws(bool hold, sigset_t *open);

// After bg at a prompt: stops recgen's job, as the terminal stops a job
// that reads in the background, so that fg continues it with its SIGCONT.
// Does nothing in the foreground. Safe in a signal handler.
void stopinbackground();

// Waits until a key can be read on standard input, letting in the signals
// that open lets in. Returns false when a signal came first, true when a
// read is due (the end of input and errors included).
bool keywaits(const sigset_t *open);

// True when this build edits lines at a terminal.
extern const bool lineediting;

// Shows prompt and reads one edited reply into buf (replymax + 1 bytes) as
// getreply() does, sets *len, and returns how the reply ended (replyeof on
// Ctrl-D at an empty line). *aftercr says whether the last reply ended with
// a carriage return and is updated for the next. Only with lineediting.
replyend editline(const char *prompt, askkind kind, char *buf, size_t *len, bool *aftercr);

}  // namespace recgen
