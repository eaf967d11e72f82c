// Writing the records with more than one CPU: lanes lay out chunks of
// records side by side and take turns at write(), so the next records are
// laid out while the kernel copies the last ones, and the file still grows
// in record order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace recgen {

// How writing the records ended.
enum loopend {
    loopdone,     // every record reached the file
    loopfailed,   // a write failed
    loopstopped,  // *stop was set
};

// Records a lane lays out and writes at a time in a run: about 900 KB,
// large enough that the copy into the file outweighs a hand-over between
// lanes, small enough to stay in a core's cache.
constexpr int64_t chunkrecs = 24576;

// Returns the chunks of chunk records that records 1 to nents make; 0 for
// no records.
constexpr int64_t chunksin(int64_t nents, int64_t chunk)
{
    return nents > 0 ? (nents + chunk - 1) / chunk : 0;
}

// The name of each thread that runs a lane after the first, followed by
// the lane's number from 1: "recgen lane 1".
constexpr char lanethread[] = "recgen lane ";

// What the lanes are given.
struct lanework {
    int fd;                        // the record file
    int64_t nents;                 // records 1 to nents
    uint32_t seed;                 // the generator's state before record 1
    int nlanes;                    // 1 runs in the calling thread alone
    int64_t chunk;                 // records a lane lays out and writes at a time
    const std::atomic<int> *stop;  // nonzero: stop at the next chunk boundary
    // Called after each chunk with the records and bytes written so far,
    // by one lane at a time; may be null.
    void (*tick)(int64_t done, uint64_t bytes);
};

// Returns the threads ready to run that a /proc/loadavg line reports (the
// 3 of "0.52 0.58 0.59 3/512 4821"), or -1 if the line reports none.
int runningof(const char *loadavg);

// Returns how many lanes a run of nchunks chunks should use, given the CPUs
// this process may run on (allowed), the CPUs online and the threads ready
// to run on the whole machine, this one included (running; -1: unknown):
// two when a CPU is idle to run the second, else one. More than two were
// never measured to help. Cannot fail.
int lanesfor(int64_t nchunks, int allowed, int online, int running);

// Returns lanesfor() for this process and machine now, or the count that
// want asks for (1 or 2; 0: none), though never more lanes than CPUs this
// process may run on. Reads that fail count as unknown.
int lanecount(int64_t nchunks, int want);

// Writes records 1 to w.nents to w.fd, chunk by chunk in record order, until
// done, a write fails or *w.stop is set between chunks. Sets *whole to the
// bytes of whole lines that reached the file. A lane that fails or stops
// releases the others: none waits forever.
loopend writelanes(const lanework &w, uint64_t *whole);

}  // namespace recgen
