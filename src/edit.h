// Line editing at a terminal, where the build has it: edit_readline.cpp
// with GNU readline, else edit_none.cpp, and replies are read plainly.
#pragma once

#include <cstddef>

#include "reply.h"
#include "tty.h"

namespace recgen {

// True when this build edits lines at a terminal.
extern const bool lineediting;

// Shows prompt and reads one edited reply into buf (replymax + 1 bytes) as
// getreply() does, sets *len, and returns how the reply ended (replyeof on
// Ctrl-D at an empty line). *aftercr says whether the last reply ended with
// a carriage return and is updated for the next. Only with lineediting.
replyend editline(const char *prompt, askkind kind, char *buf, size_t *len, bool *aftercr);

}  // namespace recgen
