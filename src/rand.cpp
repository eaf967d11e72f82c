// The generator's state as srand() set it and rand() advances it; the
// record layout reads it once, with rstate(), and steps copies of its own.
#include "rand.h"

#include <cstdint>

namespace recgen {

namespace {
uint32_t state;
}

void srand(uint32_t seed) { state = seed; }

int rand()
{
    state = rstep(state);
    return rdraw(state);
}

uint32_t rstate() { return state; }

}  // namespace recgen
