// The screen side of the progress line: drawing and erasing it, and what it
// does around Ctrl-Z and fg when the terminal's owner (tty.h) calls; the
// text is progtext.cpp's. The line is drawn and erased with carriage
// returns and blanks, so any terminal shows it cleanly, a dumb one or an
// editor's shell buffer included; only after a terminal narrows does one
// escape sequence clear what it wrapped. Nothing here waits for the
// terminal: what it cannot take at once is dropped (see nowait.h).
#include "progress.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "nowait.h"
#include "output.h"
#include "progtext.h"
#include "tty.h"

namespace recgen {

namespace {

// The run's line; the only one there is.
struct {
    int fd = -1;      // standard error while the line belongs there, else -1
    int64_t total;    // records to write
    uint64_t nbytes;  // bytes to write
    double start;     // clock when the run began
    double last;      // clock when the line was last drawn or skipped
    double rate;      // bytes a second of late, for the time left; 0: none yet
    double rateran;   // seconds run, and bytes written, when rate was last moved
    uint64_t ratebytes;
} pg;

// What the status line reports (progfigures()): written by the lane that
// ticks, read by a signal handler in any thread.
std::atomic<int64_t> sdone;
std::atomic<uint64_t> sbytes;
std::atomic<double> sstart;  // clock when the records began; 0: not yet
static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<double>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free,
              "read in a signal handler");

// Set by the handler of the signal that asks the run to stop; read by the
// ticking lane, which then shows that the stop waits for the records in
// flight, and says it once.
std::atomic<bool> stopping;
std::atomic<bool> saidstop;

// Written by the ticking lane, by the Ctrl-Z and fg handlers and by the
// status request's, in either lane's thread; read by all of them.
std::atomic<size_t> shown;  // columns the line takes on the screen now
std::atomic<size_t> reach;  // columns written on its row since the row was clear

bool ansi;  // set at the start: the terminal takes ESC [ J (TERM is set and not dumb)

double (*clockfn)();  // null: CLOCK_MONOTONIC

double now()
{
    if (clockfn != nullptr) return clockfn();
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A job moved to the background must leave the shell's prompt alone.
bool foreground() { return ttyforeground(pg.fd); }

// Returns the terminal's width in columns (COLUMNS where it reports none),
// or 0 when it is not known.
size_t termwidth() { return ttycols(pg.fd, true); }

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
// signal handler, unless told to wait for a terminal that cannot take the
// line at once (stopped with Ctrl-S).
void paint(const char *text, size_t n, size_t width, bool wait = false)
{
    char line[progmaxcols + 6];
    bool below = ansi && reach.load() > width;
    size_t upto = below ? n : std::max(n, std::min({shown.load(), width, progmaxcols + 1}));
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
    // The line is decoration: a terminal that refuses it changes nothing,
    // and one that takes only part of it is blanked the wider next time.
    auto want = static_cast<size_t>(p - line);
    // Counted as shown before it is written: Ctrl-Z's handler, run in this
    // thread between the write and the count, must still erase it.
    if (shown.load() < n) shown.store(n);
    size_t put = 0;
    if (wait)
        put = writeall(pg.fd, line, want);
    else
        put = nowrite(pg.fd, line, want);
    if (put == 0) return;
    if (put == want) shown.store(n);
    if (below || reach.load() < upto) reach.store(upto);
}

// Blanks out the line. Safe in a signal handler.
void erase() { paint("", 0, termwidth()); }

// A redraw may run in one lane's thread while Ctrl-Z is handled in the
// other's. The two flags pair like a barrier, each side writing its own
// flag before it reads the other's: the redraw sets painting, then reads
// halted (progtick()); Ctrl-Z sets halted, then waits while painting is
// set (quiet()). So either the redraw sees halted and draws nothing, or
// Ctrl-Z sees painting and waits until that redraw is over before it
// erases: no redraw comes between the erase and the stop. Written and read
// by the ticking lane and by the handlers, in either thread.
std::atomic<int> painting;  // a redraw is under way: pairs with halted, read by quiet()
std::atomic<bool>
    halted;  // Ctrl-Z came, no redraw until fg has counted the time stopped: pairs with painting
thread_local bool inpaint;  // this thread is inside a redraw
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Holds off redraws, waits for one under way in another thread and erases
// the line. Safe in a signal handler.
void quiet()
{
    // Pairs with progtick(): halted is set before painting is read.
    halted.store(true);
    // A redraw this handler cut short in its own thread cannot end before
    // the handler does: it draws after fg, or never.
    if (!inpaint)
        while (painting.load() != 0) (void)sched_yield();
    if (shown.load() > 0 && foreground()) erase();
}

// The time the job spent stopped, which the rate and the time left leave
// out. Ctrl-Z says when the stop began; a stop that cannot be caught
// (SIGSTOP) counts from the last tick. Written by the handlers, read by the
// ticking lane; while halted, the sum is not yet known and no tick draws.
std::atomic<double> stoppedfor;
std::atomic<double> stopat;    // when Ctrl-Z came; 0: no stop under way
std::atomic<double> lasttick;  // clock at the last tick that drew or could have

// Ctrl-Z and fg, as the terminal's owner calls them: the screen is the
// shell's while the job is stopped.
void beforestop()
{
    stopat.store(now());
    quiet();
}

void afterstop()
{
    reach.store(0);  // the shell wrote its lines meanwhile: the line goes on a clear row
    double from = stopat.exchange(0);
    stoppedfor.store(stoppedfor.load() + now() - (from > 0 ? from : lasttick.load()));
    halted.store(false);
}

const ttyjob aroundstop{beforestop, afterstop};

}  // namespace

void progstart(int outfd, int64_t total, uint64_t totalbytes)
{
    sstart.store(now());
    nowaitopen();
    // Replies from elsewhere are not echoed: the prompts still stand on the
    // cursor's row, and a carriage return would draw over them.
    bool promptsontherow = isatty(STDOUT_FILENO) && !isatty(STDIN_FILENO);
    if (!isatty(STDERR_FILENO) || isatty(outfd) || promptsontherow) return;
    pg.fd = STDERR_FILENO;
    pg.total = total;
    pg.nbytes = totalbytes;
    pg.start = now();
    lasttick.store(pg.start);
    stoppedfor.store(0);
    stopat.store(0);
    pg.last = 0;
    pg.rate = 0;
    pg.rateran = 0;
    pg.ratebytes = 0;
    shown.store(0);
    reach.store(0);
    ansi = ttyansi();
    stopping.store(false);
    saidstop.store(false);
    halted.store(false);
    ttywatchjob(&aroundstop);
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
    // The time left follows the recent rate: behind a reader that took the
    // first records into a buffer and then slowed down, the whole run's
    // average would promise far too soon an end.
    pg.rate = nextrate(pg.rate, static_cast<double>(bytes - pg.ratebytes), ran - pg.rateran);
    pg.rateran = ran;
    pg.ratebytes = bytes;
    if (!foreground()) return;

    // One column less than the width, so the cursor never reaches the last
    // column and wraps. A terminal of unknown width gets no line.
    size_t width = termwidth();
    if (width < 2) return;
    char text[progmaxcols + 1];
    size_t cols = std::min(width - 1, progmaxcols);
    size_t n = 0;
    if (stopping.load()) {
        n = stopline(text, sizeof text, cols);
        saidstop.store(true);
    } else {
        n = progline(text, sizeof text, cols, done, pg.total, bytes, pg.nbytes, ran, pg.rate);
    }
    // Pairs with quiet(): painting is set before halted is read.
    inpaint = true;
    painting.store(1);
    if (!halted.load()) paint(text, n, width);
    painting.store(0);
    inpaint = false;
}

void progfigures(int64_t *done, uint64_t *bytes, double *secs)
{
    double start = sstart.load();
    *secs = start > 0 ? std::max(0.0, now() - start) : 0;
    *done = sdone.load(std::memory_order_relaxed);
    *bytes = sbytes.load(std::memory_order_relaxed);
}

size_t progmakeroom(bool *onscreen)
{
    // A redraw from another thread may come between this erase and the
    // status line: the caller covers the columns returned.
    *onscreen = pg.fd >= 0 && foreground();
    if (!*onscreen) return 0;
    size_t wide = shown.load();
    if (wide > 0) erase();
    return std::min(wide, progmaxcols + 1);
}

void progrowtaken() { reach.store(0); }

void progsetclock(double (*clock)()) { clockfn = clock; }

void progstopping() { stopping.store(true); }

void progquit()
{
    if (pg.fd >= 0) quiet();
}

void progend()
{
    if (pg.fd < 0) return;
    ttywatchjob(nullptr);
    // Not in a handler, so the last erase waits for a terminal stopped with
    // Ctrl-S: a line left standing would tell of a run that never ended.
    if (shown.load() > 0 && foreground()) paint("", 0, termwidth(), true);
    pg.fd = -1;
}

}  // namespace recgen
