// Record lines: each record's fields come from six draws of the random
// source and are laid out as "N|Xlname0|fname0|ddd-ddd-dddd" and CR LF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recgen {

constexpr size_t maxline = 40;  // a ten-digit record number makes the longest line

// Returns the number of bytes of a file of nents records (0 for none).
uint64_t filesize(int64_t nents);

// Lays out the lines for records *next, *next + 1, ... up to last into out,
// as many whole lines as fit in cap bytes, six draws per record in order
// from the generator state *state, which it advances. Record numbers have
// ten digits at most: *next >= 1 and last <= 9,999,999,999. Returns the
// number of bytes laid out and leaves *next at the first record not laid
// out; returns 0, drawing nothing, when *next > last or not one line fits.
size_t fillrecs(char *out, size_t cap, int64_t *next, int64_t last, uint32_t *state);

// The two ways fillrecs() lays out records, byte for byte the same: a loop
// that runs on every processor, and blocks of draws computed ahead with
// AVX2, where the processor has it.
enum class layout {
    portable,
    block,
};

// Returns the layout fillrecs() uses. It is chosen once, at the first call:
// the block layout where the processor runs it, unless the environment
// variable RECGEN_LAYOUT is "portable". Cannot fail.
layout curlayout();

// Makes fillrecs() use l from now on, for tests and benchmarks, while no
// other thread lays out records; returns false, changing nothing, where the
// processor cannot run l.
bool uselayout(layout l);

}  // namespace recgen
