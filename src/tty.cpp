// Line editing comes from edit.h when the build has it. Without it a
// person at a terminal types into keys.h, which echoes the keys itself, and
// a terminal that is not also standard output is read plainly, its settings
// changed only so that a carriage return arrives as typed; away from a
// terminal, replies are read as lines.
#include "tty.h"

#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "edit.h"
#include "keys.h"
#include "nowait.h"
#include "progress.h"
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
volatile sig_atomic_t resized;  // the window changed size while readkeys() read

void onresize(int) { resized = 1; }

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
// terminal dropped what was typed when Ctrl-Z came). After bg at a prompt,
// recgen stops again at once, as a read in the background would; after bg
// elsewhere (a FIFO's open) nothing is touched, so the run goes on.
void oncont(int)
{
    int saved = errno;
    setsig(SIGTSTP, onleave, readflags());
    if (bykeys) stopinbackground();
    if (tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        if (tcsetattr(STDIN_FILENO, TCSANOW, &asread) == 0) changed = 1;
        const char *p = asking;
        if (bykeys)
            redraw = 1;
        else if (p != nullptr)
            (void)nowrite(STDOUT_FILENO, p, strlen(p));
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
    setsig(SIGWINCH, catching ? onresize : SIG_DFL, readflags());
}

// True unless the locale names a character set other than UTF-8: in the C
// locale, bytes above 127 are UTF-8 in practice.
bool utf8term()
{
    locale_t l = newlocale(LC_CTYPE_MASK, "", nullptr);
    if (l == nullptr) return true;
    const char *set = nl_langinfo_l(CODESET, l);
    bool utf8 = strcmp(set, "UTF-8") == 0 || strcmp(set, "ANSI_X3.4-1968") == 0;
    freelocale(l);
    return utf8;
}

// Returns the terminal's columns where erasing may move the cursor up a row
// (TERM set and not dumb), else 0.
size_t termwidth()
{
    const char *term = getenv("TERM");
    winsize ws{};
    if (term == nullptr || *term == '\0' || strcmp(term, "dumb") == 0) return 0;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col < 2) return 0;
    return ws.ws_col;
}

// Reads the reply to prompt, shown already, key by key, echoing it, and
// draws both again after fg or below a status line. Keys typed ahead stay
// with the terminal, not echoed, until the reply they belong to is read.
replyend readkeys(const char *prompt, char *buf, size_t *len, const sigset_t *open)
{
    typing t;
    t.col = strlen(prompt);
    t.width = termwidth();
    t.utf8 = utf8term();
    t.erase = cooked.c_cc[VERASE];
    t.kill = cooked.c_cc[VKILL];
    t.werase = cooked.c_cc[VWERASE];
    t.eof = cooked.c_cc[VEOF];
    t.skiplf = aftercr;
    char echo[echomax];
    for (;;) {
        bool fg = tcgetpgrp(STDIN_FILENO) == getpgrp();
        bool again = fg && redraw != 0;
        if (fg && progstatuswaits() && progshowstatus()) again = true;
        if (fg && resized != 0) {
            // The terminal may have joined or split the reply's rows: it is
            // drawn again from the prompt's row, as wide as the window is now.
            resized = 0;
            size_t n = 0;
            size_t width = termwidth();
            if (width != t.width) {
                backtoprompt(&t, width, echo, &n);
                (void)!write(STDOUT_FILENO, echo, n);
                again = true;
            }
        }
        if (again) {
            redraw = 0;
            // After fg the window may be another size: the reply is drawn
            // again on a row of the shell's, as wide as the window is now.
            t.width = termwidth();
            plainprompt(prompt);
            size_t n = 0;
            drawagain(&t, echo, &n);
            (void)!write(STDOUT_FILENO, echo, n);
        }
        if (!keywaits(open)) continue;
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
    bool shown = isatty(STDOUT_FILENO) != 0;
    asking = shown ? prompt : nullptr;
    bykeys = 0;
    redraw = 0;
    resized = 0;
    bool keys = false;  // bykeys, as this function set it
    if (tcgetattr(STDIN_FILENO, &cooked) == 0) {
        asread = cooked;
        asread.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
        asread.c_cc[VEOL] = '\r';
        // A carriage return is echoed as itself, not as ^M; the line feed
        // that moves the cursor on is written below.
        asread.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
        if (shown && (cooked.c_lflag & ECHO) != 0) {
            asread.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            asread.c_cc[VMIN] = 1;
            asread.c_cc[VTIME] = 0;
            keys = true;
            bykeys = 1;
        }
        catchwhilereading(true);
        if (tcsetattr(STDIN_FILENO, TCSANOW, &asread) == 0) {
            changed = 1;
        } else if (keys) {
            keys = false;
            bykeys = 0;
            catchwhilereading(true);
        }
    }
    plainprompt(prompt);
    replyend end = replyeof;
    if (keys) {
        sigset_t open;
        holdredraws(true, &open);
        progholdstatus(isatty(STDERR_FILENO) != 0);
        end = readkeys(prompt, buf, len, &open);
        progholdstatus(false);
        holdredraws(false, &open);
    } else {
        end = getreply(stdin, buf, len, &aftercr);
    }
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

void holdkeys()
{
    asking = nullptr;
    bykeys = 0;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
    if (tcgetattr(STDIN_FILENO, &cooked) != 0 || (cooked.c_lflag & ECHO) == 0) return;
    // As a reply is read: keys pass as typed, a carriage return as itself,
    // for the reader of the next reply to take and echo.
    asread = cooked;
    asread.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    asread.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    asread.c_cc[VMIN] = 1;
    asread.c_cc[VTIME] = 0;
    catchwhilereading(true);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &asread) == 0) changed = 1;
}

void letkeys()
{
    putback();
    catchwhilereading(false);
}

void holdredraws(bool hold, sigset_t *open)
{
    sigset_t redraws;
    (void)sigemptyset(&redraws);
    (void)sigaddset(&redraws, SIGCONT);
    (void)sigaddset(&redraws, SIGUSR1);
    (void)sigaddset(&redraws, SIGWINCH);
    (void)pthread_sigmask(hold ? SIG_BLOCK : SIG_SETMASK, hold ? &redraws : open, hold ? open : nullptr);
}

void stopinbackground()
{
    // Left to the terminal, the stop would come inside read(), where fg's
    // SIGCONT is held back until a key is read: the settings and the prompt
    // would come back only after the key had been echoed the terminal's way.
    if (tcgetpgrp(STDIN_FILENO) == getpgrp()) return;
    // fg's SIGCONT is let in inside the stop, where it ends it, rather than
    // held until the wait it cut short has ended and handled once more.
    sigset_t cont;
    sigset_t was;
    (void)sigemptyset(&cont);
    (void)sigaddset(&cont, SIGCONT);
    (void)pthread_sigmask(SIG_UNBLOCK, &cont, &was);
    (void)kill(0, SIGTTIN);
    (void)pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

bool keywaits(const sigset_t *open)
{
    fd_set in;
    FD_ZERO(&in);
    FD_SET(STDIN_FILENO, &in);
    return pselect(STDIN_FILENO + 1, &in, nullptr, nullptr, nullptr, open) >= 0 || errno != EINTR;
}

replyend ask(const char *prompt, askkind kind, char *buf, size_t *len)
{
    if (lineediting && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        // A status line asked for meanwhile waits for the editor, which
        // shows it below the reply and draws the reply again.
        progholdstatus(isatty(STDERR_FILENO) != 0);
        replyend end = editline(prompt, kind, buf, len, &aftercr);
        progholdstatus(false);
        return end;
    }
    if (isatty(STDIN_FILENO)) return plainterm(prompt, kind, buf, len);
    plainprompt(prompt);
    progpromptrow();
    return getreply(stdin, buf, len);
}

}  // namespace recgen
