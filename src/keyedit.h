// The reply read key by key and echoed by recgen itself, where no line
// editing library is built in: the terminal would echo keys typed ahead as
// they arrive, before the prompt they answer is shown, over the one before.
#pragma once

#include <cstddef>

#include "reply.h"

namespace recgen {

// Reads the reply to prompt, already shown, key by key into buf (replymax +
// 1 bytes) as getreply() does, with the terminal set by ttyset(ttykeys),
// echoing what keys.h says; draws the prompt and the reply again after fg,
// a resize or below a status line. *aftercr says whether the last reply
// ended with a carriage return and is updated for the next. Returns how the
// reply ended: replyeof on the end-of-file key at an empty reply, or when
// the terminal hung up before a key.
replyend readkeys(const char *prompt, char *buf, size_t *len, bool *aftercr);

}  // namespace recgen
