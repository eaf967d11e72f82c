// The line editor a build plugs in for a person at a terminal:
// edit_readline.cpp with GNU readline, else edit_none.cpp, and replies are
// read by keyedit.h's editor. An editor is a client of the terminal's owner
// (tty.h): ask() has set it to ttyedit before editline() and puts it back
// after; the editor asks ttyevents() for fg and a resize and draws again.
#pragma once

#include <cstddef>

#include "reply.h"

namespace recgen {

enum askkind {
    askname,   // a file name: Tab completes paths
    askcount,  // a number: nothing to complete
};

// True when this build edits lines at a terminal.
extern const bool lineediting;

// Shows prompt and reads one edited reply into buf (replymax + 1 bytes) as
// getreply() does, sets *len, and returns how the reply ended (replyeof on
// Ctrl-D at an empty line). *aftercr says whether the last reply ended with
// a carriage return and is updated for the next. Only with lineediting.
replyend editline(const char *prompt, askkind kind, char *buf, size_t *len, bool *aftercr);

}  // namespace recgen
