// Asking for a reply: line editing with file-name completion for a person at
// a terminal, plain reading for everyone else.
#pragma once

#include <cstddef>

#include "reply.h"

namespace recgen {

enum askkind {
    askname,   // a file name: Tab completes paths
    askcount,  // a number: nothing to complete
};

// Shows prompt on standard output and reads one reply into buf as
// getreply() does. At a terminal a carriage return also ends the reply and
// CR LF is one line end; when standard output is a terminal too and line
// editing was built in, the line can be edited and, for askname, paths
// complete with Tab. The terminal's settings are as found whenever this
// returns or recgen stops or dies meanwhile. Returns how the reply ended.
replyend ask(const char *prompt, askkind kind, char *buf, size_t *len);

// Where ask() echoes the replies at a terminal, keeps the terminal from
// echoing keys typed while recgen waits (a FIFO's open waits for its
// reader), so that they are echoed once their prompt is shown; letkeys()
// puts the settings back, and so does recgen stopping or dying meanwhile.
// Neither can fail: a terminal that refuses is left as it is.
void holdkeys();
void letkeys();

}  // namespace recgen
