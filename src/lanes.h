// Writing the records with one CPU or two: two lanes lay out chunks of
// records side by side and take turns at write(), so the next records are
// laid out while the kernel copies the last ones, and the file still grows
// in record order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace recgen {

// How writing the records ended.
enum loopend {
    loopdone,     // every record reached the file
    loopfailed,   // a write failed
    loopstopped,  // *stop was set
};

// The lanes a run can use: more than two were never measured to help, so
// the protocol is written for two and no more.
enum lanes {
    onelane = 1,
    twolanes = 2,
};

// Records a lane lays out and writes at a time in a run: about 900 KB,
// large enough that the copy into the file outweighs a hand-over between
// lanes, small enough to stay in a core's cache.
constexpr int64_t chunkrecs = 24576;

// A lane waiting for a chunk that is due, but that the other lane has not
// begun to write, takes it over after this long; one waiting for the other
// lane's write to end spins this long, then sleeps. See lanes.cpp.
constexpr int64_t stealafterns = 100'000;
constexpr int64_t spinforns = 1'000'000;

// A lane that meets this many stalls (chunks taken over, writes slept
// through) within this many of its own chunks writes every chunk left alone.
constexpr int stallsforsolo = 8;
constexpr int solowindow = 64;

// While a slow reader holds a chunk's write up, the lane ticks this often
// with the part written, so the figures move between chunks.
constexpr int heldtickms = 250;

// Returns the chunks of chunk records that records 1 to nents make; 0 for
// no records.
constexpr int64_t chunksin(int64_t nents, int64_t chunk)
{
    return nents > 0 ? (nents + chunk - 1) / chunk : 0;
}

// The name of the second lane's thread, as top -H shows it.
constexpr char lanethread[] = "recgen lane 1";

// Seams through which the tests reach what a quiet machine seldom does: a
// refused thread, a lane set aside, the clock. Production uses lanedefaults.
struct lanehooks {
    // Starts fn(arg) in *t; returns false, starting nothing, when the
    // system refuses a thread.
    bool (*start)(std::thread *t, void (*fn)(void *), void *arg);
    // Returns a monotonic clock reading in nanoseconds.
    int64_t (*clock)();
    // Called by a lane when it has laid out chunk c, as its own or as one it
    // takes over, before it claims c's turn; may be null.
    void (*laidout)(int lane, int64_t c);
    // Called by a lane when it counts a stall, with the stalls in its window
    // so far, before it claims to go alone at stallsforsolo; may be null.
    void (*stalled)(int lane, int stalls);
};

extern const lanehooks lanedefaults;

// What the lanes are given.
struct lanework {
    int fd;                        // the record file
    int64_t nents;                 // records 1 to nents
    uint32_t seed;                 // the generator's state before record 1
    lanes nlanes;                  // onelane runs in the calling thread alone
    int64_t chunk;                 // records a lane lays out and writes at a time
    const std::atomic<int> *stop;  // nonzero: stop at the next chunk boundary
    // Called after each chunk, and every heldtickms while a write is held
    // up, with the whole records and the bytes written so far, by one lane
    // at a time; may be null.
    void (*tick)(int64_t done, uint64_t bytes);
    const lanehooks *hooks = &lanedefaults;
};

// What the lanes did, for the tests and the benchmarks to see.
struct lanestats {
    int ran = 0;            // lanes that ran: 1, or 2 when the second thread started
    int64_t laidout = 0;    // chunks laid out; beyond the chunks written, copies dropped
    int64_t takeovers = 0;  // chunks a lane wrote in place of the other
    int64_t sleeps = 0;     // times a lane slept until the other's write ended
    int solo = -1;          // the lane that wrote the rest alone, or -1
};

// Returns how many lanes a run of nchunks chunks should use, given the CPUs
// this process may run on (allowed), the CPUs online and the threads ready
// to run on the whole machine, this one included (running; -1: unknown):
// two when a CPU is idle to run the second, else one. Cannot fail.
lanes lanesfor(int64_t nchunks, int allowed, int online, int running);

// Returns lanesfor() for this process and machine now, or the count that
// want asks for (1 or 2; 0: none), though never more lanes than chunks or
// than CPUs this process may run on. Probes that fail count as unknown.
lanes lanecount(int64_t nchunks, int want);

// Writes records 1 to w.nents to w.fd, chunk by chunk in record order, until
// done, a write fails or *w.stop is set between chunks. Sets *whole to the
// bytes of whole lines that reached the file, and *stats (may be null) to
// what the lanes did. When the second thread cannot be started the calling
// thread writes every chunk. A lane that fails or stops releases the other:
// none waits forever.
loopend writelanes(const lanework &w, uint64_t *whole, lanestats *stats = nullptr);

}  // namespace recgen
