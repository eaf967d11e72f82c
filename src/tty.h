// The terminal's one owner: its settings and putting them back, job control
// (Ctrl-Z, fg, bg, stty tostop) at a prompt and while writing, the window's
// width, the wait for a key and where the prompt's row is. The line editors
// and the progress and status lines are its clients: none of them changes
// the settings, catches a job-control signal or asks the window's size.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>

namespace recgen {

// How a reply is read at the terminal on standard input.
enum ttymode {
    ttynone,   // the terminal is left alone
    ttylines,  // by lines, echoed by the terminal; a carriage return comes as typed and ends one
    ttykeys,   // key by key, unechoed: the reader echoes them
    ttyhold,   // keys pass as typed, unechoed, for the reader of the next reply
    ttyedit,   // a line editor with settings of its own: fg and a resize are only noted
};

// Sets the terminal for want, keeping the settings found, and catches until
// ttyputback() the signals that must put them back (the ending ones,
// Ctrl-Z) or that ask for a redraw (fg, a resize: see ttyevents()). After
// fg in ttylines mode the prompt, if any, is written again. Returns the
// mode in force: ttylines for ttykeys or ttyhold where the terminal does not
// echo (ttyhold then leaves it alone: ttynone), ttynone where it refused.
ttymode ttyset(ttymode want, const char *prompt);

// Puts back the settings that ttyset() found and lets its signals go.
// Cannot fail: a terminal that refuses is left as it is.
void ttyputback();

// The settings that the last ttyset() found: the erase keys, the echo.
const termios &ttyfound();

// What happened since the last call, for a reader at a prompt: bits of
// ttyresumed (fg: the shell wrote over the screen meanwhile) and ttyresized
// (the window changed size). Clears them. Cannot fail.
constexpr int ttyresumed = 1;
constexpr int ttyresized = 2;
int ttyevents();

// Where ttyset() reads keys for a reply shown, keeps the terminal from
// echoing keys typed while recgen waits (a FIFO's open waits for its
// reader), so that they are echoed once their prompt is shown; letkeys()
// puts the settings back, and so does recgen stopping or dying meanwhile.
void holdkeys();
void letkeys();

// What a run's line does around a stop, called from the handler of Ctrl-Z
// before the stop and of fg after it, in whichever thread the signal hit:
// both must be safe in a signal handler.
struct ttyjob {
    void (*stopping)();
    void (*resumed)();
};

// While a run writes: Ctrl-Z calls job->stopping() and stops recgen, fg
// calls job->resumed(); null lets Ctrl-Z and fg go again. Cannot fail.
void ttywatchjob(const ttyjob *job);

// Returns the columns of the terminal on fd; where it reports none,
// COLUMNS (read once) when columns is set, else 0. Safe in a signal handler.
size_t ttycols(int fd, bool columns);

// True when TERM says the terminal takes escape sequences (set, not dumb).
bool ttyansi();

// True unless the locale names a character set other than UTF-8: in the C
// locale, bytes above 127 are UTF-8 in practice.
bool ttyutf8();

// True while recgen is the foreground job of the terminal on fd. Safe in a
// signal handler.
bool ttyforeground(int fd);

// Notes that a prompt was just written unended on the cursor's row, the
// replies coming from elsewhere unechoed: where standard output and
// standard error are terminals, the next status line starts a row of its
// own. ttyonpromptrow() says so; ttyleftpromptrow() notes that a line
// began that row. The last two are safe in a signal handler.
void ttypromptrow();
bool ttyonpromptrow();
void ttyleftpromptrow();

// The signals that ask a reader for a redraw, fg, a resize and a status
// request, are held back while it reads (hold) and let in only while it
// waits for a key, so that one that comes after ttyevents() was looked at
// still cuts the wait short. *open receives the mask to wait with and,
// with !hold, is put back. Cannot fail.
void holdredraws(bool hold, sigset_t *open);

// Waits until a key can be read on standard input, letting in the signals
// that open lets in. Returns false when a signal came first, true when a
// read is due (the end of input and errors included).
bool keywaits(const sigset_t *open);

}  // namespace recgen
