// Line editing comes from edit.h when the build has it. Without it a
// person at a terminal types into keys.h, which echoes the keys itself, and
// a terminal that is not also standard output is read plainly, its settings
// changed only so that a carriage return arrives as typed; away from a
// terminal, replies are read as lines.
#include "tty.h"

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "edit.h"
#include "keys.h"
#include "reply.h"
#include "signals.h"

namespace recgen {

namespace {

// The conversation is best effort: a prompt that cannot be shown must not
// turn a written file into a failure.
void plainprompt(const char *prompt)
{
    (void)fputs(prompt, stdout);
    (void)fflush(stdout);
}

// A reply typed at a terminal ended with a carriage return, and the line
// feed of a CR LF may still come.
bool aftercr;

// Plain replies at a terminal. The terminal hands over a carriage return as
// it came, and one ends the line as a line feed does, so that a pasted CR LF
// is one line end rather than two. The settings are put back after each
// reply and whenever recgen stops or dies meanwhile.
termios cooked;                 // the settings found, put back after the reply
termios asread;                 // the settings while the reply is read
volatile sig_atomic_t changed;  // asread is in force
const char *volatile asking;    // the prompt shown, drawn again after fg
volatile sig_atomic_t bykeys;   // readkeys() reads the reply and draws it again itself
volatile sig_atomic_t redraw;   // fg came while readkeys() read

// readkeys() needs its read cut short by Ctrl-Z and fg, to draw the reply
// again; stdio's read would take that for the end of input.
int readflags() { return bykeys ? 0 : SA_RESTART; }

void putback()
{
    if (changed) (void)tcsetattr(STDIN_FILENO, TCSANOW, &cooked);
    changed = 0;
}

// Puts the settings back, then lets the signal end recgen, or stop it on
// Ctrl-Z, as it would have: the shell gets its settings back either way.
void onleave(int sig)
{
    int saved = errno;
    putback();
    passon(sig);
    errno = saved;
}

// fg: the settings again, and the prompt on the shell's new row (the
// terminal dropped what was typed when Ctrl-Z came). After bg nothing is
// touched: a background job that changed the settings would be stopped.
void oncont(int)
{
    int saved = errno;
    setsig(SIGTSTP, onleave, readflags());
    if (tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        if (tcsetattr(STDIN_FILENO, TCSANOW, &asread) == 0) changed = 1;
        const char *p = asking;
        if (bykeys)
            redraw = 1;
        else if (p != nullptr)
            (void)!write(STDOUT_FILENO, p, strlen(p));
    }
    errno = saved;
}

// Catches the signals that could leave the terminal changed, or with
// catching false lets them go again.
void catchwhilereading(bool catching)
{
    for (int sig : endsigs)
        if (!ignored(sig)) setsig(sig, catching ? onleave : SIG_DFL, readflags());
    if (!ignored(SIGTSTP)) setsig(SIGTSTP, catching ? onleave : SIG_DFL, readflags());
    setsig(SIGCONT, catching ? oncont : SIG_DFL, readflags());
}

// Reads the reply to prompt, shown already, key by key, echoing it, and
// draws both again after fg. Keys typed ahead stay with the terminal, not
// echoed, until the reply they belong to is read.
replyend readkeys(const char *prompt, char *buf, size_t *len)
{
    typing t;
    t.col = strlen(prompt);
    t.erase = cooked.c_cc[VERASE];
    t.kill = cooked.c_cc[VKILL];
    t.werase = cooked.c_cc[VWERASE];
    t.eof = cooked.c_cc[VEOF];
    t.skiplf = aftercr;
    char echo[echomax];
    for (;;) {
        if (redraw && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
            redraw = 0;
            plainprompt(prompt);
            (void)fputs(t.line, stdout);
            (void)fflush(stdout);
        }
        unsigned char c = 0;
        ssize_t r = read(STDIN_FILENO, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        // The terminal hung up, or will not be read: the end of input.
        if (r <= 0) {
            aftercr = false;
            if (t.len == 0) {
                buf[0] = '\0';
                *len = 0;
                return replyeof;
            }
            return linereply(t.line, buf, len);
        }
        size_t n = 0;
        keyend k = takekey(&t, c, echo, &n);
        if (n > 0) (void)!write(STDOUT_FILENO, echo, n);
        if (k == keyeof) {
            aftercr = false;
            buf[0] = '\0';
            *len = 0;
            return replyeof;
        }
        if (k == keyline) {
            aftercr = t.endcr;
            return linereply(t.line, buf, len);
        }
    }
}

// True when a line feed is already waiting to be read; takes it if so.
bool takewaitinglf()
{
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return false;
    int c = getc(stdin);  // a whole line is waiting, so this does not block
    if (c == '\n') return true;
    if (c != EOF) (void)ungetc(c, stdin);
    return false;
}

replyend plainterm(const char *prompt, askkind kind, char *buf, size_t *len)
{
    // Unbuffered, so what the terminal still holds can be seen with poll.
    static bool once = setvbuf(stdin, nullptr, _IONBF, 0) == 0;
    (void)once;
    // The prompt is drawn again only where it is drawn at all, and the keys
    // are echoed by recgen only where the prompt is.
    asking = isatty(STDOUT_FILENO) ? prompt : nullptr;
    bykeys = 0;
    redraw = 0;
    if (tcgetattr(STDIN_FILENO, &cooked) == 0) {
        asread = cooked;
        asread.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
        asread.c_cc[VEOL] = '\r';
        // A carriage return is echoed as itself, not as ^M; the line feed
        // that moves the cursor on is written below.
        asread.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
        if (asking != nullptr && (cooked.c_lflag & ECHO) != 0) {
            asread.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            asread.c_cc[VMIN] = 1;
            asread.c_cc[VTIME] = 0;
            bykeys = 1;
        }
        catchwhilereading(true);
        if (tcsetattr(STDIN_FILENO, TCSANOW, &asread) == 0) {
            changed = 1;
        } else if (bykeys) {
            bykeys = 0;
            catchwhilereading(true);
        }
    }
    plainprompt(prompt);
    replyend end = bykeys ? readkeys(prompt, buf, len) : getreply(stdin, buf, len, &aftercr);
    // A line feed already waiting ends the name's CR LF. After the count
    // nothing is taken: what waits then is the shell's.
    if (!bykeys && aftercr && kind == askname && takewaitinglf()) aftercr = false;
    putback();
    catchwhilereading(false);
    // The echoed carriage return left the cursor on the reply's row.
    if (!bykeys && aftercr && asking != nullptr && (cooked.c_lflag & ECHO) != 0) plainprompt("\n");
    bykeys = 0;
    asking = nullptr;
    return end;
}

}  // namespace

replyend ask(const char *prompt, askkind kind, char *buf, size_t *len)
{
    if (lineediting && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
        return editline(prompt, kind, buf, len, &aftercr);
    if (isatty(STDIN_FILENO)) return plainterm(prompt, kind, buf, len);
    plainprompt(prompt);
    return getreply(stdin, buf, len);
}

}  // namespace recgen
