// Every handler that job control or a resize calls is here, so that the
// settings, the stop and the redraw after fg happen in one order whoever
// reads: a reply at a prompt, or a run that draws its line.
#include "tty.h"

#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "nowait.h"
#include "signals.h"

namespace recgen {

namespace {

// Written by ttyset() and ttyputback() in the thread that asks, read by the
// handlers (which run in that thread: no lane runs at a prompt).
termios found;   // the settings found, put back by ttyputback()
termios asread;  // the settings while the reply is read
std::atomic<int> mode{ttynone};
std::atomic<const char *> asking;  // the prompt written again after fg, in ttylines mode

// asread is in force: set by ttyset() and the handler of fg, cleared by
// whoever puts the settings back first, ttyputback() or a handler.
std::atomic<bool> changed;

// Set by the handlers of fg and of a resize, taken by ttyevents().
std::atomic<int> events;

// Set by ttywatchjob() before its handlers go in, read by them in either
// lane's thread.
std::atomic<const ttyjob *> job;

// Set by ttypromptrow() in the thread that asks, cleared by the status
// request's handler in any thread once a line began that row.
std::atomic<bool> promptrow;

// COLUMNS, read as recgen starts, before readline could change it: a
// handler must not read the environment.
const size_t envcols = []() noexcept {
    const char *c = getenv("COLUMNS");
    return c != nullptr ? static_cast<size_t>(std::strtoul(c, nullptr, 10)) : 0;
}();

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<const char *>::is_always_lock_free &&
                  std::atomic<const ttyjob *>::is_always_lock_free,
              "read in a signal handler");

void putback()
{
    if (changed.exchange(false)) (void)tcsetattr(STDIN_FILENO, TCSANOW, &found);
}

// A reply read key by key, or by an editor, needs its read cut short by
// Ctrl-Z, fg and a resize, to draw the reply again; stdio's read would take
// that for the end of input, and a FIFO's open for a failure.
int flagsfor(int m) { return m == ttykeys || m == ttyedit ? 0 : SA_RESTART; }

// After bg at a prompt: stops recgen's job, as the terminal stops a job
// that reads in the background, so that fg continues it with its SIGCONT.
// Left to the terminal, the stop would come inside read(), where fg's
// SIGCONT is held back until a key is read: the settings and the prompt
// would come back only after the key had been echoed the terminal's way.
void stopinbackground()
{
    if (ttyforeground(STDIN_FILENO)) return;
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

// Puts the settings back, then lets the signal end recgen as it would have.
void onleave(int sig)
{
    int saved = errno;
    putback();
    passon(sig);
    errno = saved;
}

// Ctrl-Z: the shell gets its settings and a screen without the run's line.
void onstop(int)
{
    int saved = errno;
    putback();
    const ttyjob *j = job.load();
    if (j != nullptr) j->stopping();
    passon(SIGTSTP);
    errno = saved;
}

void catchstop(int m)
{
    if (!ignored(SIGTSTP)) setsig(SIGTSTP, onstop, flagsfor(m));
}

// fg: the settings again, and the reply or the line drawn again on the
// shell's new row (the terminal dropped what was typed when Ctrl-Z came).
// After bg at a prompt, recgen stops again at once, as a read in the
// background would; after bg elsewhere (a FIFO's open, a run) nothing is
// touched, so the run goes on.
void oncont(int)
{
    int saved = errno;
    int m = mode.load();
    if (m != ttyedit) catchstop(m);
    const ttyjob *j = job.load();
    if (j != nullptr) j->resumed();
    if (m == ttykeys || m == ttyedit) stopinbackground();
    if (m != ttynone && m != ttyedit && ttyforeground(STDIN_FILENO)) {
        if (tcsetattr(STDIN_FILENO, TCSANOW, &asread) == 0) changed.store(true);
        const char *p = asking.load();
        if (m == ttylines && p != nullptr) (void)nowrite(STDOUT_FILENO, p, strlen(p));
    }
    events.fetch_or(ttyresumed);
    errno = saved;
}

void onresize(int) { events.fetch_or(ttyresized); }

// Catches, for mode m, the signals that could leave the terminal changed or
// that ask for a redraw; ttynone lets them go again.
void catchfor(int m)
{
    bool on = m != ttynone;
    if (m != ttyedit) {
        for (int sig : endsigs)
            if (!ignored(sig)) setsig(sig, on ? onleave : SIG_DFL, flagsfor(m));
        if (on)
            catchstop(m);
        else if (!ignored(SIGTSTP))
            setsig(SIGTSTP, SIG_DFL);
    }
    setsig(SIGCONT, on ? oncont : SIG_DFL, flagsfor(m));
    setsig(SIGWINCH, on && m != ttylines && m != ttyhold ? onresize : SIG_DFL, flagsfor(m));
}

}  // namespace

ttymode ttyset(ttymode want, const char *prompt)
{
    asking.store(prompt);
    events.store(0);
    if (want == ttyedit) {
        mode.store(want);
        catchfor(want);
        return want;
    }
    if (tcgetattr(STDIN_FILENO, &found) != 0) return ttynone;
    bool echo = (found.c_lflag & ECHO) != 0;
    if (want == ttyhold && !echo) return ttynone;
    if (want == ttykeys && !echo) want = ttylines;
    asread = found;
    asread.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    if (want != ttyhold) {
        asread.c_cc[VEOL] = '\r';
        // A carriage return is echoed as itself, not as ^M.
        asread.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    }
    if (want != ttylines) {
        asread.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | (want == ttyhold ? ECHONL : 0));
        asread.c_cc[VMIN] = 1;
        asread.c_cc[VTIME] = 0;
    }
    mode.store(want);
    catchfor(want);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &asread) == 0) {
        changed.store(true);
        return want;
    }
    ttyputback();
    return ttynone;
}

void ttyputback()
{
    putback();
    catchfor(ttynone);
    mode.store(ttynone);
    asking.store(nullptr);
}

const termios &ttyfound() { return found; }

int ttyevents() { return events.exchange(0); }

void holdkeys()
{
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) (void)ttyset(ttyhold, nullptr);
}

void letkeys() { ttyputback(); }

void ttywatchjob(const ttyjob *j)
{
    job.store(j);
    if (j != nullptr) {
        catchstop(ttynone);
        setsig(SIGCONT, oncont);
    } else {
        if (!ignored(SIGTSTP)) setsig(SIGTSTP, SIG_DFL);
        setsig(SIGCONT, SIG_DFL);
    }
}

size_t ttycols(int fd, bool columns)
{
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return columns ? envcols : 0;
}

bool ttyansi()
{
    const char *term = getenv("TERM");
    return term != nullptr && *term != '\0' && strcmp(term, "dumb") != 0;
}

bool ttyutf8()
{
    locale_t l = newlocale(LC_CTYPE_MASK, "", nullptr);
    if (l == nullptr) return true;
    const char *set = nl_langinfo_l(CODESET, l);
    bool utf8 = strcmp(set, "UTF-8") == 0 || strcmp(set, "ANSI_X3.4-1968") == 0;
    freelocale(l);
    return utf8;
}

bool ttyforeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

void ttypromptrow() { promptrow.store(isatty(STDOUT_FILENO) && isatty(STDERR_FILENO)); }

bool ttyonpromptrow() { return promptrow.load(); }

void ttyleftpromptrow() { promptrow.store(false); }

void holdredraws(bool hold, sigset_t *open)
{
    sigset_t redraws;
    (void)sigemptyset(&redraws);
    (void)sigaddset(&redraws, SIGCONT);
    (void)sigaddset(&redraws, SIGUSR1);
    (void)sigaddset(&redraws, SIGWINCH);
    (void)pthread_sigmask(hold ? SIG_BLOCK : SIG_SETMASK, hold ? &redraws : open, hold ? open : nullptr);
}

bool keywaits(const sigset_t *open)
{
    fd_set in;
    FD_ZERO(&in);
    FD_SET(STDIN_FILENO, &in);
    return pselect(STDIN_FILENO + 1, &in, nullptr, nullptr, nullptr, open) >= 0 || errno != EINTR;
}

}  // namespace recgen
