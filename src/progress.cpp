// The line is drawn and erased with carriage returns and blanks, so any
// terminal shows it cleanly, a dumb one or an editor's shell buffer included;
// only after a terminal narrows does one escape sequence clear what it wrapped.
#include "progress.h"

#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "signals.h"

namespace recgen {

namespace {

// The whole text is shorter than this; a wider terminal gains nothing.
constexpr size_t maxcols = 120;

// The run's line; the only one there is.
struct {
    int fd = -1;      // standard error while the line belongs there, else -1
    int64_t total;    // records to write
    uint64_t nbytes;  // bytes to write
    double start;     // clock when the run began
    double last;      // clock when the line was last drawn or skipped
} pg;

// What progstatus() reports: written by the lane that ticks, read by a
// signal handler in any thread.
std::atomic<int64_t> sdone;
std::atomic<uint64_t> sbytes;
std::atomic<double> sstart;  // clock when the records began; 0: not yet
static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<double>::is_always_lock_free,
              "read in a signal handler");

// Set by the handler of the signal that asks the run to stop; read by the
// ticking lane, which then shows that the stop waits for the records in
// flight, and says it once.
std::atomic<bool> stopping;
std::atomic<bool> saidstop;

// Touched by the ticking lane and by the Ctrl-Z and continue handlers.
volatile sig_atomic_t shown;  // columns the line takes on the screen now
volatile sig_atomic_t reach;  // columns written on its row since the row was clear

bool ansi;  // set at the start: the terminal takes ESC [ J (TERM is set and not dumb)

double (*clockfn)();  // null: CLOCK_MONOTONIC

double now()
{
    if (clockfn != nullptr) return clockfn();
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Appends n in decimal to *p; safe in a signal handler.
void putnum(char **p, uint64_t n)
{
    char b[24];
    int k = 0;
    do {
        b[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (k > 0) *(*p)++ = b[--k];
}

void puttext(char **p, const char *s)
{
    while (*s != '\0') *(*p)++ = *s++;
}

// Appends secs as h:mm:ss, the hours as many digits as they take; safe in
// a signal handler.
void putclock(char **p, uint64_t secs)
{
    putnum(p, secs / 3600);
    *(*p)++ = ':';
    *(*p)++ = static_cast<char>('0' + secs / 600 % 6);
    *(*p)++ = static_cast<char>('0' + secs / 60 % 10);
    *(*p)++ = ':';
    *(*p)++ = static_cast<char>('0' + secs % 60 / 10);
    *(*p)++ = static_cast<char>('0' + secs % 10);
}

// Appends x bytes (or bytes a second) in the unit that fits, with one
// decimal beyond bytes: "812 B", "37.2 kB", "1.9 GB".
void putsize(char **p, double x)
{
    const char *units[] = {"B", "kB", "MB", "GB", "TB"};
    int u = 0;
    while (x >= 999.95 && u < 4) {
        x /= 1000;
        u++;
    }
    if (u == 0) {
        putnum(p, static_cast<uint64_t>(std::llround(x)));
    } else {
        auto tenths = static_cast<uint64_t>(std::llround(x * 10));
        putnum(p, tenths / 10);
        *(*p)++ = '.';
        putnum(p, tenths % 10);
    }
    *(*p)++ = ' ';
    puttext(p, units[u]);
}

// A job moved to the background must leave the shell's prompt alone.
bool foreground() { return tcgetpgrp(pg.fd) == getpgrp(); }

// COLUMNS, read once at the start: the width of a terminal that reports
// none, or 0 when it is not set to a number.
size_t envcols;

// Returns the terminal's width in columns, or 0 when it is not known.
size_t termwidth()
{
    winsize ws{};
    if (ioctl(pg.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return envcols;
}

// Writes text (n bytes, less than width) from the left margin, blanks what
// the line showed beyond it, and puts the cursor back at the margin, so an
// echoed ^C lands on the line and goes with it. A line drawn before the
// terminal narrowed may fill the whole row, its last column too: the
// blanks then reach that column, and the carriage return that follows
// stays on the row.
//
// A terminal that reflows its lines when it narrows (tmux, VTE, kitty)
// wraps a row written wider than it now is onto the rows below, the cursor
// staying at the margin of the first: there the rows below are erased
// first (ESC [ J), where the terminal takes escape sequences. Safe in a
// signal handler.
void paint(const char *text, size_t n, size_t width)
{
    char line[maxcols + 6];
    bool below = ansi && static_cast<size_t>(reach) > width;
    size_t upto = below ? n : std::max(n, std::min({static_cast<size_t>(shown), width, maxcols + 1}));
    char *p = line;
    *p++ = '\r';
    if (below) {
        std::memcpy(p, "\x1b[J", 3);
        p += 3;
    }
    std::memcpy(p, text, n);
    std::memset(p + n, ' ', upto - n);
    p += upto;
    *p++ = '\r';
    // The line is decoration: a terminal that refuses it changes nothing.
    (void)!write(pg.fd, line, static_cast<size_t>(p - line));
    shown = static_cast<sig_atomic_t>(n);
    if (below || static_cast<size_t>(reach) < upto) reach = static_cast<sig_atomic_t>(upto);
}

// Blanks out the line. Safe in a signal handler.
void erase() { paint("", 0, termwidth()); }

// A redraw may run in one lane's thread while Ctrl-Z is handled in the
// other's. The redraw says it is under way; Ctrl-Z holds off further
// redraws until fg and waits for one under way, so that none can draw the
// line again between the erase and the stop. Written and read by the
// ticking lane and by the handlers, in either thread.
std::atomic<int> painting;  // a redraw is under way
std::atomic<bool> halted;   // Ctrl-Z came: no redraw until fg has counted the time stopped
thread_local bool inpaint;  // this thread is inside a redraw
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Holds off redraws, waits for one under way in another thread and erases
// the line. Safe in a signal handler.
void quiet()
{
    halted.store(true);
    // A redraw this handler cut short in its own thread cannot end before
    // the handler does: it draws after fg, or never.
    if (!inpaint)
        while (painting.load() != 0) (void)sched_yield();
    if (shown > 0 && foreground()) erase();
}

// The time the job spent stopped, which the rate and the time left leave
// out. Ctrl-Z says when the stop began; a stop that cannot be caught
// (SIGSTOP) counts from the last tick. Written by the handlers, read by the
// ticking lane; while halted, the sum is not yet known and no tick draws.
std::atomic<double> stoppedfor;
std::atomic<double> stopat;    // when Ctrl-Z came; 0: no stop under way
std::atomic<double> lasttick;  // clock at the last tick that drew or could have
static_assert(std::atomic<double>::is_always_lock_free, "written in a signal handler");

// Ctrl-Z: the screen is the shell's while the job is stopped.
void onstop(int)
{
    int saved = errno;
    stopat.store(now());
    quiet();
    passon(SIGTSTP);
    errno = saved;
}

void oncont(int)
{
    // The shell wrote its lines meanwhile: the line goes on a clear row.
    reach = 0;
    double from = stopat.exchange(0);
    stoppedfor.store(stoppedfor.load() + now() - (from > 0 ? from : lasttick.load()));
    halted.store(false);
    setsig(SIGTSTP, onstop);
}

}  // namespace

void progstart(int outfd, int64_t total, uint64_t totalbytes)
{
    sstart.store(now());
    // Replies from elsewhere are not echoed: the prompts still stand on the
    // cursor's row, and a carriage return would draw over them.
    bool promptsontherow = isatty(STDOUT_FILENO) && !isatty(STDIN_FILENO);
    if (!isatty(STDERR_FILENO) || isatty(outfd) || promptsontherow) return;
    pg.fd = STDERR_FILENO;
    const char *c = getenv("COLUMNS");
    envcols = c != nullptr ? std::strtoul(c, nullptr, 10) : 0;
    pg.total = total;
    pg.nbytes = totalbytes;
    pg.start = now();
    lasttick.store(pg.start);
    stoppedfor.store(0);
    stopat.store(0);
    pg.last = 0;
    shown = 0;
    reach = 0;
    const char *term = getenv("TERM");
    ansi = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
    stopping.store(false);
    saidstop.store(false);
    halted.store(false);
    setsig(SIGCONT, oncont);
    setsig(SIGTSTP, onstop);
}

void progtick(int64_t done, uint64_t bytes)
{
    sdone.store(done, std::memory_order_relaxed);
    sbytes.store(bytes, std::memory_order_relaxed);
    if (pg.fd < 0) return;
    // The time stopped and the clock, read as one: a stop and fg between
    // the two readings would count the stop as running.
    double stopped = 0;
    double t = 0;
    do {
        stopped = stoppedfor.load();
        t = now();
    } while (stopped != stoppedfor.load());
    // Between fg and its handler the time stopped is not known yet.
    if (halted.load()) return;
    lasttick.store(t);
    double ran = t - pg.start - stopped;
    // The first tick after a stop was asked for says so at once: the reader
    // may hold the records in flight for long.
    bool tellstop = stopping.load() && !saidstop.load();
    if (!tellstop && (ran < 1.0 || t - pg.last < 0.25)) return;
    pg.last = t;
    if (!foreground()) return;

    // One column less than the width, so the cursor never reaches the last
    // column and wraps. A terminal of unknown width gets no line.
    size_t width = termwidth();
    if (width < 2) return;
    char text[maxcols + 1];
    size_t cols = std::min(width - 1, maxcols);
    size_t n = 0;
    if (stopping.load()) {
        n = stopline(text, sizeof text, cols);
        saidstop.store(true);
    } else {
        n = progline(text, sizeof text, cols, done, pg.total, bytes, pg.nbytes, ran);
    }
    inpaint = true;
    painting.store(1);
    if (!halted.load()) paint(text, n, width);
    painting.store(0);
    inpaint = false;
}

void progstatus()
{
    int saved = errno;
    double start = sstart.load();
    double secs = start > 0 ? std::max(0.0, now() - start) : 0;
    int64_t done = sdone.load(std::memory_order_relaxed);
    uint64_t bytes = sbytes.load(std::memory_order_relaxed);
    char line[2 * maxcols + 8];
    char *p = line;
    // Where the progress line is on the screen, the status line starts at
    // the margin and covers the progress line wholly: a redraw from another
    // thread may come between the erase below and this line.
    bool onscreen = pg.fd >= 0 && foreground();
    if (onscreen) *p++ = '\r';
    putnum(&p, static_cast<uint64_t>(done));
    puttext(&p, " records, ");
    putnum(&p, bytes);
    puttext(&p, " bytes (");
    putsize(&p, static_cast<double>(bytes));
    puttext(&p, ") in ");
    putclock(&p, static_cast<uint64_t>(secs));
    puttext(&p, ", ");
    putsize(&p, secs > 0 ? static_cast<double>(bytes) / secs : 0);
    puttext(&p, "/s");
    if (onscreen) {
        auto wide = static_cast<size_t>(shown);
        for (size_t k = static_cast<size_t>(p - line - 1); k < wide && k < maxcols + 1; k++) *p++ = ' ';
        if (shown > 0) erase();
    }
    *p++ = '\n';
    // Asked for, but no more than a courtesy: a lost line changes nothing.
    (void)!write(STDERR_FILENO, line, static_cast<size_t>(p - line));
    if (onscreen) reach = 0;
    errno = saved;
}

void progsetclock(double (*clock)()) { clockfn = clock; }

void progstopping() { stopping.store(true); }

void progquit()
{
    if (pg.fd >= 0) quiet();
}

void progend()
{
    if (pg.fd < 0) return;
    setsig(SIGTSTP, SIG_DFL);
    setsig(SIGCONT, SIG_DFL);
    if (shown > 0 && foreground()) erase();
    pg.fd = -1;
}

size_t progline(char *out, size_t cap, size_t cols, int64_t done, int64_t total, uint64_t bytes,
                uint64_t totalbytes, double secs)
{
    double pct = total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
    double rate = secs > 0 ? static_cast<double>(bytes) / secs : 0;  // bytes per second
    long left = rate > 0 ? std::lround(static_cast<double>(totalbytes - bytes) / rate) : 0;

    // In order of display; the last ones drop out first when space is short.
    char fields[5][48];
    (void)snprintf(fields[0], sizeof fields[0], "%lld/%lld records", static_cast<long long>(done),
                   static_cast<long long>(total));
    (void)snprintf(fields[1], sizeof fields[1], "%.1f%%", pct);
    char *size = fields[2];
    putsize(&size, static_cast<double>(bytes));
    *size = '\0';
    char *speed = fields[3];
    putsize(&speed, rate);
    puttext(&speed, "/s");
    *speed = '\0';
    char *until = fields[4];
    putclock(&until, static_cast<uint64_t>(left));
    puttext(&until, " left");
    *until = '\0';

    // As many whole fields as fit. Where not even the count fits, the
    // percentage alone; where that does not fit either, nothing: a number
    // cut short would show a wrong one.
    size_t first = 0;
    size_t keep = 5;
    for (;; keep--) {
        size_t need = 2 * (keep - 1);
        for (size_t k = 0; k < keep; k++) need += std::strlen(fields[k]);
        if (need <= cols || keep == 1) break;
    }
    if (std::strlen(fields[0]) > cols) {
        first = 1;
        keep = std::strlen(fields[1]) <= cols ? 2 : 1;
    }
    char text[sizeof fields];
    size_t len = 0;
    for (size_t k = first; k < keep; k++) {
        int n = snprintf(text + len, sizeof text - len, "%s%s", k > first ? "  " : "", fields[k]);
        if (n > 0) len += static_cast<size_t>(n);
    }

    len = std::min(len, cap - 1);
    std::memcpy(out, text, len);
    out[len] = '\0';
    return len;
}

size_t stopline(char *out, size_t cap, size_t cols)
{
    // Each shorter form keeps what matters most: that a stop is under way,
    // then how to hurry it.
    const char *forms[] = {"stopping after the records in flight; Ctrl-C again to stop now",
                           "stopping; Ctrl-C again to stop now", "stopping"};
    const char *text = "";
    for (const char *f : forms)
        if (std::strlen(f) <= cols) {
            text = f;
            break;
        }
    size_t len = std::min(std::strlen(text), cap - 1);
    std::memcpy(out, text, len);
    out[len] = '\0';
    return len;
}

}  // namespace recgen
