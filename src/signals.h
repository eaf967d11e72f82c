// Every signal handler recgen installs goes through here: the signals that
// end a run, listed once, and the rule that one ignored at the start (nohup,
// a script's background job) stays ignored.
//
// Who acts on what: run decides the exit status of every run that ends on
// its own. A handler that catches a signal only to tidy up (tty puts the
// terminal back, progress erases its line) then passes the signal on with
// its default action, so recgen ends or stops by that signal as it would
// have without the handler, and the shell sees it.
#pragma once

#include <csignal>

namespace recgen {

// The signals that end recgen: Ctrl-C, kill, a closed terminal, Ctrl-\.
constexpr int endsigs[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Sets fn (or SIG_DFL, SIG_IGN) as the action for sig, with flags (SA_RESTART,
// SA_RESETHAND). While fn runs the ending signals wait, so that a handler
// that changes what they do is not cut short by one of them. Cannot fail
// for the signals recgen uses.
void setsig(int sig, void (*fn)(int), int flags = SA_RESTART);

// Returns true when sig is ignored now; recgen leaves such a signal alone.
bool ignored(int sig);

// Passes sig on with its default action: recgen ends or stops by it. Called
// from the handler that caught it, where sig is blocked, it takes effect as
// the handler returns.
void passon(int sig);

}  // namespace recgen
