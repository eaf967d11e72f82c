// The lanes' protocol. A chunk's lines depend on nothing but its first record
// number, since the generator can jump straight to that record's state, so
// the lanes lay out their chunks independently: lane 0 the even ones, lane 1
// the odd ones. The turn, the chunk due at write(), keeps the file in record
// order: each lane writes the buffer it filled itself, from its own core's
// cache, and hands the turn on.
//
// A lane that the scheduler sets aside would hold up the other for a whole
// time slice. So a lane that finds the other's chunk due but not begun for
// stealafterns lays it out itself and writes it: a take-over. Whichever lane
// claims the turn first writes; the other drops its copy. When stalls keep
// coming, one lane goes alone: it writes every chunk left and the other ends.
#include "lanes.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>

#include "line.h"
#include "machine.h"
#include "output.h"
#include "rand.h"

namespace recgen {

namespace {

// The turn's encoding, in one place. Every lane reads the turn; a lane
// changes it only to claim a due chunk (compare-and-swap, so that the two
// lanes never both claim one), to hand it on after writing the chunk it
// claimed, or to end the run.
constexpr int64_t over = -1;                                    // a lane failed or stopped: every lane ends
constexpr int64_t dueturn(int64_t c) { return 2 * c; }          // c is due, no lane has begun it
constexpr int64_t writingturn(int64_t c) { return 2 * c + 1; }  // a lane is writing c
constexpr bool isdue(int64_t t) { return t % 2 == 0; }
constexpr int64_t chunkof(int64_t t) { return t / 2; }

// What the lanes of one run share.
struct shared {
    // Set before the second lane starts, read by both.
    const lanework *w;
    int nlanes;  // 2 once the second lane's thread is running, else 1
    // The turn; see above.
    std::atomic<int64_t> turn{0};
    // Written once, by the lane that goes alone (compare-and-swap from -1);
    // read by both before each chunk.
    std::atomic<int> solo{-1};
    // Written only by the lane holding the turn, and read by the calling
    // thread once the lanes are joined; the turn orders the writes.
    uint64_t written = 0;  // bytes of whole chunks that reached the file
    loopend how = loopdone;
};

// What one lane owns; the counts are read once it is joined.
struct lane {
    shared *r;
    int id;          // 0, the calling thread, or 1
    char *buf;       // its own chunk
    char *spare;     // a chunk it takes over
    int stalls = 0;  // within the current window of solowindow chunks
    int64_t laidout = 0;
    int64_t takeovers = 0;
    int64_t sleeps = 0;
};

void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Ends the run early for every lane, waking a lane that sleeps.
void endrun(shared &r, loopend how)
{
    r.how = how;
    r.turn.store(over, std::memory_order_release);
    r.turn.notify_all();
}

// Lays out chunk c into buf; returns its bytes and sets *last to its last record.
size_t layout(lane &ln, int64_t c, char *buf, int64_t *last)
{
    const lanework &w = *ln.r->w;
    int64_t first = c * w.chunk + 1;
    *last = std::min(w.nents, first + w.chunk - 1);
    uint32_t state = rjump(w.seed, 6 * static_cast<uint64_t>(first - 1));
    int64_t next = first;
    size_t n = fillrecs(buf, static_cast<size_t>(w.chunk) * maxline, &next, *last, &state);
    ln.laidout++;
    if (w.hooks->laidout != nullptr) w.hooks->laidout(ln.id, c);
    return n;
}

// Returns the bytes of the whole lines among the first n of buf.
size_t wholelines(const char *buf, size_t n)
{
    while (n > 0 && buf[n - 1] != '\n') n--;
    return n;
}

// A chunk on its way to a reader that holds it up.
struct inflight {
    const lanework *w;
    const char *buf;
    int64_t before;    // records before the chunk
    uint64_t written;  // bytes before the chunk
};

// Ticks with the part of the chunk written so far: its whole lines are
// counted here, a few times a second at most, never in the record loop.
void heldtick(size_t done, void *arg)
{
    const inflight &f = *static_cast<const inflight *>(arg);
    auto lines = std::count(f.buf, f.buf + done, '\n');
    f.w->tick(f.before + lines, f.written + done);
}

// Writes chunk c (n bytes of buf, through record last), whose turn the
// caller has claimed, and hands the turn on. Returns false when the run
// ended here.
bool writechunk(shared &r, int64_t c, const char *buf, size_t n, int64_t last)
{
    const lanework &w = *r.w;
    if (w.stop->load(std::memory_order_relaxed) != 0) {
        endrun(r, loopstopped);
        return false;
    }
    inflight f{&w, buf, c * w.chunk, r.written};
    heldup held{heldtick, &f, heldtickms};
    size_t out = writeall(w.fd, buf, n, w.tick != nullptr ? &held : nullptr);
    if (out < n) {
        r.written += wholelines(buf, out);
        endrun(r, loopfailed);
        return false;
    }
    r.written += n;
    if (w.tick != nullptr) w.tick(last, r.written);
    r.turn.store(dueturn(c + 1), std::memory_order_release);
    r.turn.notify_all();
    return true;
}

// Counts a stall of the lane. At stallsforsolo in its window the lane goes
// alone at once, before it writes on: the other lane then learns it at its
// next turn, before it lays out another chunk for nothing.
void stall(lane &ln)
{
    ln.stalls++;
    if (ln.r->w->hooks->stalled != nullptr) ln.r->w->hooks->stalled(ln.id, ln.stalls);
    if (ln.stalls < stallsforsolo) return;
    int none = -1;
    (void)ln.r->solo.compare_exchange_strong(none, ln.id, std::memory_order_relaxed);
}

// How a lane's wait for the turn of its chunk ended.
enum waitend {
    claimed,  // the chunk was due and this lane now writes it
    passed,   // the other lane wrote it
    ended,    // the run ended
    stalled,  // an earlier chunk is due and its lane has not begun it
};

// Waits for chunk c's turn. An earlier chunk that stays due for
// stealafterns is stalled (*due says which); a write of the other lane that
// goes on for spinforns is slept through, since the usual hand-over comes
// within a chunk's copy time and a sleep and wake-up for each would cost as
// much as the copy.
waitend waitturn(lane &ln, int64_t c, int64_t *due)
{
    shared &r = *ln.r;
    const lanehooks &h = *r.w->hooks;
    int64_t seen = over;
    int64_t since = 0;  // when the turn became seen
    for (;;) {
        int64_t t = r.turn.load(std::memory_order_acquire);
        if (t == over) return ended;
        if (t > dueturn(c)) return passed;
        if (t == dueturn(c)) {
            if (r.turn.compare_exchange_strong(t, writingturn(c), std::memory_order_acq_rel)) return claimed;
            continue;
        }
        int64_t now = h.clock();
        if (t != seen) {
            seen = t;
            since = now;
        }
        if (isdue(t) && now - since > stealafterns) {
            *due = chunkof(t);
            return stalled;
        }
        if (!isdue(t) && now - since > spinforns) {
            r.turn.wait(t, std::memory_order_acquire);
            ln.sleeps++;
            stall(ln);
            continue;
        }
        relax();
    }
}

// Lays out chunk c, due but not begun by its lane, and writes it, unless
// its lane claims the turn first: then that lane's copy is written and this
// one dropped. Returns false when the run ended.
bool takeover(lane &ln, int64_t c)
{
    shared &r = *ln.r;
    int64_t last = 0;
    size_t n = layout(ln, c, ln.spare, &last);
    int64_t t = dueturn(c);
    if (!r.turn.compare_exchange_strong(t, writingturn(c), std::memory_order_acq_rel)) return true;
    ln.takeovers++;
    stall(ln);
    return writechunk(r, c, ln.spare, n, last);
}

// Gets chunk c, laid out in buf, into the file: writes it in its turn, takes
// over earlier chunks whose lane stalls, or finds the other lane wrote it.
// Returns false when the run ended.
bool putchunk(lane &ln, int64_t c, const char *buf, size_t n, int64_t last)
{
    for (;;) {
        int64_t due = 0;
        switch (waitturn(ln, c, &due)) {
            case claimed:
                return writechunk(*ln.r, c, buf, n, last);
            case passed:
                return true;
            case ended:
                return false;
            case stalled:
                if (!takeover(ln, due)) return false;
                break;
        }
    }
}

// Lays out and writes the lane's chunks, every other one, in turn with the
// other lane; once it goes alone, every chunk left; once the other goes
// alone, none more.
void runlane(lane &ln)
{
    shared &r = *ln.r;
    int64_t nchunks = chunksin(r.w->nents, r.w->chunk);
    int64_t c = ln.id;
    for (int64_t k = 1; c < nchunks; k++) {
        int solo = r.solo.load(std::memory_order_relaxed);
        if (solo >= 0 && solo != ln.id) return;
        int64_t last = 0;
        size_t n = layout(ln, c, ln.buf, &last);
        if (!putchunk(ln, c, ln.buf, n, last)) return;
        if (k % solowindow == 0) ln.stalls = 0;
        c += r.solo.load(std::memory_order_relaxed) == ln.id ? 1 : r.nlanes;
    }
}

void runlane(void *ln) { runlane(*static_cast<lane *>(ln)); }

bool startthread(std::thread *t, void (*fn)(void *), void *arg)
{
    try {
        *t = std::thread(fn, arg);
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

int64_t steadyns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

const lanehooks lanedefaults{startthread, steadyns, nullptr, nullptr};

lanes lanesfor(int64_t nchunks, int allowed, int online, int running)
{
    if (nchunks < 2 || allowed < 2) return onelane;
    // A second lane that must share a CPU with another busy thread stalls
    // the first at every hand-over its CPU is taken from it.
    if (online > 0 && running >= online) return onelane;
    return twolanes;
}

lanes lanecount(int64_t nchunks, int want)
{
    int allowed = cpusallowed();
    if (want > 0) return nchunks < 2 || std::min(want, allowed) < 2 ? onelane : twolanes;
    int online = cpusonline();
    lanes n = lanesfor(nchunks, allowed, online, runnable());
    // A thread that runs for a moment, a kernel worker say, looks the same
    // as a busy process: look again once it would be gone.
    if (n == onelane && lanesfor(nchunks, allowed, online, 0) == twolanes) {
        // To a fixed deadline: a relative sleep begun again after each of a
        // flood of status requests (kill -USR1) could stretch without end.
        timespec until{};
        (void)clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += 200000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        n = lanesfor(nchunks, allowed, online, runnable());
    }
    return n;
}

loopend writelanes(const lanework &w, uint64_t *whole, lanestats *stats)
{
    shared r;
    r.w = &w;
    r.nlanes = 1;
    size_t cap = static_cast<size_t>(w.chunk) * maxline;
    // Two a lane: its own chunk, and one it takes over.
    auto bufs = std::make_unique_for_overwrite<char[]>(2 * static_cast<size_t>(w.nlanes) * cap);
    lane first{&r, 0, bufs.get(), bufs.get() + cap};
    lane second{&r, 1, nullptr, nullptr};
    std::thread other;
    if (w.nlanes == twolanes) {
        second.buf = bufs.get() + 2 * cap;
        second.spare = bufs.get() + 3 * cap;
        // Set before the start, so the lane reads it as it begins; a refused
        // start puts it back before anything is laid out, and the calling
        // thread then writes every chunk alone.
        r.nlanes = 2;
        if (w.hooks->start(&other, runlane, &second))
            namethread(other, lanethread);
        else
            r.nlanes = 1;
    }
    runlane(first);
    if (other.joinable()) other.join();

    *whole = r.written;
    if (stats != nullptr) {
        stats->ran = r.nlanes;
        stats->laidout = first.laidout + second.laidout;
        stats->takeovers = first.takeovers + second.takeovers;
        stats->sleeps = first.sleeps + second.sleeps;
        stats->solo = r.solo.load();
    }
    return r.how == loopdone && w.stop->load() != 0 ? loopstopped : r.how;
}

}  // namespace recgen
