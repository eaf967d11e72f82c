// The pseudo-random source behind every field of a record: a 32-bit linear
// congruential generator with a 15-bit output, seeded once per run. srand()
// and rand() keep the generator's one state; the record layout steps copies
// of it, which rstep(), rdraw() and rjump() compute.
#pragma once

#include <cstdint>

namespace recgen {

constexpr uint32_t rmul = 22695477;  // multiplier of one step
constexpr uint32_t radd = 1;         // increment of one step

// Returns the state one step after s.
constexpr uint32_t rstep(uint32_t s) { return s * rmul + radd; }

// Returns the draw (0 to 32767) that the state s yields.
constexpr int rdraw(uint32_t s) { return static_cast<int>((s >> 16) & 0x7fff); }

// Returns the state n steps after s, in about log2(n) steps, so that the
// records from any number on can be laid out without those before them.
constexpr uint32_t rjump(uint32_t s, uint64_t n)
{
    uint32_t mul = 1;  // the n steps so far, as s * mul + add
    uint32_t add = 0;
    uint32_t stepmul = rmul;  // 2^k steps, as s * stepmul + stepadd
    uint32_t stepadd = radd;
    for (; n > 0; n >>= 1) {
        if ((n & 1) != 0) {
            mul *= stepmul;
            add = add * stepmul + stepadd;
        }
        stepadd = stepadd * stepmul + stepadd;
        stepmul *= stepmul;
    }
    return s * mul + add;
}

// Sets the generator's state to seed. Cannot fail.
void srand(uint32_t seed);

// Advances the state one step and returns its draw, 0 to 32767. Cannot fail.
int rand();

// Returns the current state: the seed of the run, from which the lanes jump
// straight to the state of any record with rjump().
uint32_t rstate();

}  // namespace recgen
