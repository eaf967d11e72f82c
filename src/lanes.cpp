// A chunk's lines depend on nothing but its first record number, since the
// generator can jump straight to that record's state, so lanes lay out their
// chunks independently. The turn, the number of the chunk due at write(),
// keeps the file in record order: each lane writes the buffer it filled
// itself, from its own core's cache, and then hands the turn on.
#include "lanes.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "line.h"
#include "output.h"
#include "rand.h"

namespace recgen {

namespace {

// The turn: 2c while chunk c is due and no lane has begun to write it, 2c + 1
// while a lane writes it, and over once a lane failed or stopped.
constexpr int64_t over = -1;

// The other lane's write usually ends within a chunk's copy time, so a lane
// waiting on a write spins that long before it sleeps: a sleep and a wake-up
// for every hand-over would cost as much as the copy. A write that blocks (a
// slow reader, a slow disk) leaves the waiting lane asleep, not spinning.
constexpr auto spinfor = std::chrono::microseconds(1000);

// A chunk that is due, but that its lane has not begun to write after about
// a layout's time, belongs to a lane that the scheduler has set aside for
// another process. Rather than wait out that process's time slice, a waiting
// lane lays out the chunk itself and writes it; whichever lane claims the
// turn first writes, and the other drops its copy.
constexpr auto stealafter = std::chrono::microseconds(100);

// Stalls, chunks taken over or writes slept through, show that the scheduler
// keeps setting a lane aside (another process is busy on its CPU) or that
// the file takes the bytes slower than one lane lays them out. Either way a
// second lane gains nothing: when a lane meets stallsforsolo stalls in a
// window of solowindow of its chunks, it writes every chunk that is left and
// the others end. An idle machine has shown a few in a run; a busy one
// shows one every other chunk.
constexpr int stallsforsolo = 8;
constexpr int solowindow = 64;

// What the lanes of one run share.
struct shared {
    const lanework *w;
    std::atomic<int64_t> turn{0};
    std::atomic<int> solo{-1};  // the lane that writes the rest alone, if any
    // Touched only by the lane that writes, and read after the lanes are
    // joined.
    uint64_t written = 0;  // bytes of whole chunks that reached the file
    loopend how = loopdone;
};

void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Ends the run early for every lane.
void endrun(shared &r, loopend how)
{
    r.how = how;
    r.turn.store(over, std::memory_order_release);
    r.turn.notify_all();
}

// Lays out chunk c into buf; returns its bytes and sets *last to its last record.
size_t layout(const lanework &w, int64_t c, char *buf, int64_t *last)
{
    int64_t first = c * w.chunk + 1;
    *last = std::min(w.nents, first + w.chunk - 1);
    uint32_t state = rjump(w.seed, 6 * static_cast<uint64_t>(first - 1));
    int64_t next = first;
    return fillrecs(buf, static_cast<size_t>(w.chunk) * maxline, &next, *last, &state);
}

// Writes chunk c (n bytes of buf, through record last), whose turn this lane
// has claimed, and hands the turn on. Returns false when the run ended here.
bool writechunk(shared &r, int64_t c, const char *buf, size_t n, int64_t last)
{
    const lanework &w = *r.w;
    if (w.stop->load(std::memory_order_relaxed) != 0) {
        endrun(r, loopstopped);
        return false;
    }
    size_t out = writeall(w.fd, buf, n);
    if (out < n) {
        const void *nl = memrchr(buf, '\n', out);
        if (nl != nullptr) r.written += static_cast<uint64_t>(static_cast<const char *>(nl) - buf) + 1;
        endrun(r, loopfailed);
        return false;
    }
    r.written += n;
    if (w.tick != nullptr) w.tick(last, r.written);
    r.turn.store(2 * (c + 1), std::memory_order_release);
    r.turn.notify_all();
    return true;
}

// Writes chunk c, laid out in buf, when its turn comes, unless another lane
// wrote it first; writes, laid out in spare, any chunk before it whose lane
// was set aside. Counts in *stalls the chunks it took over and the writes it
// slept through. Returns false when the run ended.
bool inturn(shared &r, int64_t c, const char *buf, size_t n, int64_t last, char *spare, int *stalls)
{
    int64_t seen = over;
    auto since = std::chrono::steady_clock::now();
    for (;;) {
        int64_t t = r.turn.load(std::memory_order_acquire);
        if (t == over) return false;
        if (t > 2 * c) return true;
        if (t == 2 * c) {
            if (r.turn.compare_exchange_strong(t, t + 1, std::memory_order_acq_rel))
                return writechunk(r, c, buf, n, last);
            continue;
        }
        auto now = std::chrono::steady_clock::now();
        if (t != seen) {
            seen = t;
            since = now;
        }
        if (t % 2 == 0 && now - since > stealafter) {
            int64_t dlast = 0;
            size_t dn = layout(*r.w, t / 2, spare, &dlast);
            int64_t due = t;
            if (r.turn.compare_exchange_strong(due, t + 1, std::memory_order_acq_rel)) {
                if (!writechunk(r, t / 2, spare, dn, dlast)) return false;
                ++*stalls;
            }
            continue;
        }
        if (t % 2 == 1 && now - since > spinfor) {
            r.turn.wait(t, std::memory_order_acquire);
            ++*stalls;
            continue;
        }
        relax();
    }
}

// Lays out and writes chunks lane, lane + nlanes, ... in turn with the
// other lanes, or, once this lane writes the rest alone, every chunk left.
void runlane(shared &r, int lane, char *buf, char *spare)
{
    const lanework &w = *r.w;
    int64_t nchunks = chunksin(w.nents, w.chunk);
    int stalls = 0;
    for (int64_t c = lane, k = 1; c < nchunks; k++) {
        int solo = r.solo.load(std::memory_order_relaxed);
        if (solo >= 0 && solo != lane) return;
        int64_t last = 0;
        size_t n = layout(w, c, buf, &last);
        if (!inturn(r, c, buf, n, last, spare, &stalls)) return;
        if (k % solowindow == 0) stalls = 0;
        if (solo < 0 && stalls >= stallsforsolo) {
            int none = -1;
            (void)r.solo.compare_exchange_strong(none, lane, std::memory_order_relaxed);
        }
        c += r.solo.load(std::memory_order_relaxed) == lane ? 1 : w.nlanes;
    }
}

// Names the thread of lane so that top -H and the like can tell it from the
// main thread. Done by the thread that started it, before chunk 0 (the main
// thread's) is written, so that the name is there before the first byte is.
void namelane(std::thread &t, int lane)
{
    char name[16];
    (void)snprintf(name, sizeof name, "%s%d", lanethread, lane);
    (void)pthread_setname_np(t.native_handle(), name);
}

// Returns the threads ready to run on the whole machine now, the caller
// included; -1 if /proc/loadavg cannot be read.
int runnable()
{
    int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char b[128];
    ssize_t n = read(fd, b, sizeof b - 1);
    (void)close(fd);
    if (n <= 0) return -1;
    b[n] = '\0';
    return runningof(b);
}

}  // namespace

int runningof(const char *loadavg)
{
    const char *p = loadavg;
    for (int k = 0; k < 3 && p != nullptr; k++) {
        p = strchr(p, ' ');
        if (p != nullptr) p++;
    }
    if (p == nullptr) return -1;
    char *end = nullptr;
    long running = strtol(p, &end, 10);
    if (end == p || *end != '/' || running < 0 || running > INT_MAX) return -1;
    return static_cast<int>(running);
}

int lanesfor(int64_t nchunks, int allowed, int online, int running)
{
    if (nchunks < 2 || allowed < 2) return 1;
    // A second lane that must share a CPU with another busy thread stalls
    // the first at every hand-over its CPU is taken from it.
    if (online > 0 && running >= online) return 1;
    return 2;
}

int lanecount(int64_t nchunks, int want)
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    int allowed = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    if (want > 0) return std::min({want, allowed, 2});
    int online = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    int n = lanesfor(nchunks, allowed, online, runnable());
    // A thread that runs for a moment, a kernel worker say, looks the same
    // as a busy process: look again once it would be gone.
    if (n == 1 && lanesfor(nchunks, allowed, online, 0) == 2) {
        usleep(200);
        n = lanesfor(nchunks, allowed, online, runnable());
    }
    return n;
}

loopend writelanes(const lanework &w, uint64_t *whole)
{
    lanework alone = w;
    alone.nlanes = 1;
    shared r;
    r.w = &w;
    size_t cap = static_cast<size_t>(w.chunk) * maxline;
    // Two a lane: its own chunk, and one it takes over.
    std::vector<std::unique_ptr<char[]>> bufs(2 * static_cast<size_t>(w.nlanes));
    for (std::unique_ptr<char[]> &b : bufs) b = std::make_unique_for_overwrite<char[]>(cap);

    std::vector<std::thread> others;
    try {
        for (int k = 1; k < w.nlanes; k++)
        {
            others.emplace_back(runlane, std::ref(r), k, bufs[2 * static_cast<size_t>(k)].get(),
                                bufs[2 * static_cast<size_t>(k) + 1].get());
            namelane(others.back(), k);
        }
    } catch (const std::system_error &) {
        // Chunk 0 is this thread's, so the lanes started have written
        // nothing yet: they end, and this thread writes every chunk.
        endrun(r, loopdone);
        for (std::thread &t : others) t.join();
        others.clear();
        r.w = &alone;
        r.turn.store(0);
        r.how = loopdone;
    }
    runlane(r, 0, bufs[0].get(), bufs[1].get());
    for (std::thread &t : others) t.join();

    *whole = r.written;
    return r.how == loopdone && w.stop->load() != 0 ? loopstopped : r.how;
}

}  // namespace recgen
