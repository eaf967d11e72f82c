// A chunk's lines depend on nothing but its first record number, since the
// generator can jump straight to that record's state, so lanes lay out their
// chunks independently. The turn, the number of the chunk due at write(),
// keeps the file in record order: each lane writes the buffer it filled
// itself, from its own core's cache, and then hands the turn on.
#include "lanes.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

constexpr int64_t over = -1;  // the turn once a lane failed or stopped

// The other lane's write usually ends within a chunk's copy time, so a
// waiting lane spins that long before it sleeps: a sleep and a wake-up for
// every hand-over would cost as much as the copy. A write that blocks (a
// slow reader, a slow disk) leaves the waiting lane asleep, not spinning.
constexpr auto spinfor = std::chrono::microseconds(1000);

struct run {
    const lanework *w;
    std::atomic<int64_t> turn{0};
    // Touched only by the lane that holds the turn, and read after the
    // lanes are joined.
    uint64_t written = 0;  // bytes of whole chunks that reached the file
    loopend how = loopdone;
    int err = 0;
};

void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Returns once the turn is chunk c or the run is over, with the turn.
int64_t awaitturn(std::atomic<int64_t> &turn, int64_t c)
{
    auto until = std::chrono::steady_clock::now() + spinfor;
    for (int k = 1;; k++) {
        int64_t t = turn.load(std::memory_order_acquire);
        if (t == c || t == over) return t;
        if (k % 64 == 0 && std::chrono::steady_clock::now() > until) break;
        relax();
    }
    for (;;) {
        int64_t t = turn.load(std::memory_order_acquire);
        if (t == c || t == over) return t;
        turn.wait(t, std::memory_order_acquire);
    }
}

// Ends the run early for every lane.
void endrun(run &r, loopend how)
{
    r.how = how;
    r.turn.store(over, std::memory_order_release);
    r.turn.notify_all();
}

// Lays out and writes chunks lane, lane + nlanes, ... in turn with the
// other lanes.
void lanework1(run &r, int lane, char *buf)
{
    const lanework &w = *r.w;
    int64_t nchunks = (w.nents + w.chunk - 1) / w.chunk;
    for (int64_t c = lane; c < nchunks; c += w.nlanes) {
        int64_t first = c * w.chunk + 1;
        int64_t last = std::min(w.nents, first + w.chunk - 1);
        uint32_t state = rjump(w.seed, 6 * static_cast<uint64_t>(first - 1));
        int64_t next = first;
        size_t n = fillrecs(buf, static_cast<size_t>(w.chunk) * maxline, &next, last, &state);

        if (awaitturn(r.turn, c) == over) return;
        if (w.stop->load(std::memory_order_relaxed) != 0) return endrun(r, loopstopped);
        size_t out = writeall(w.fd, buf, n);
        if (out < n) {
            r.err = errno;
            const void *nl = memrchr(buf, '\n', out);
            if (nl != nullptr) r.written += static_cast<uint64_t>(static_cast<const char *>(nl) - buf) + 1;
            return endrun(r, loopfailed);
        }
        r.written += n;
        if (w.tick != nullptr) w.tick(last, r.written);
        r.turn.store(c + 1, std::memory_order_release);
        r.turn.notify_all();
    }
}

}  // namespace

int lanecount()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return std::clamp(CPU_COUNT(&cpus), 1, 2);
}

loopend writelanes(const lanework &w, uint64_t *whole)
{
    lanework alone = w;
    alone.nlanes = 1;
    run r;
    r.w = &w;
    size_t cap = static_cast<size_t>(w.chunk) * maxline;
    std::vector<std::unique_ptr<char[]>> bufs;
    for (int k = 0; k < w.nlanes; k++) bufs.push_back(std::make_unique_for_overwrite<char[]>(cap));

    std::vector<std::thread> others;
    try {
        for (int k = 1; k < w.nlanes; k++) others.emplace_back(lanework1, std::ref(r), k, bufs[k].get());
    } catch (const std::system_error &) {
        // Chunk 0 is this thread's, so the lanes started have written
        // nothing yet: they end, and this thread writes every chunk.
        endrun(r, loopdone);
        for (std::thread &t : others) t.join();
        others.clear();
        r.w = &alone;
        r.turn.store(0);
    }
    lanework1(r, 0, bufs[0].get());
    for (std::thread &t : others) t.join();

    *whole = r.written;
    errno = r.err;
    return r.how == loopdone && w.stop->load() != 0 ? loopstopped : r.how;
}

}  // namespace recgen
