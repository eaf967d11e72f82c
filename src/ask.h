// Asking for a reply: line editing with file-name completion for a person at
// a terminal, keys read and echoed by recgen where no editor is built in,
// plain reading for everyone else.
#pragma once

#include <cstddef>

#include "edit.h"
#include "reply.h"

namespace recgen {

// Shows prompt on standard output and reads one reply into buf as
// getreply() does. At a terminal a carriage return also ends the reply and
// CR LF is one line end; when standard output is a terminal too and line
// editing was built in, the line can be edited and, for askname, paths
// complete with Tab. The terminal's settings are as found whenever this
// returns or recgen stops or dies meanwhile. Returns how the reply ended.
replyend ask(const char *prompt, askkind kind, char *buf, size_t *len);

}  // namespace recgen
