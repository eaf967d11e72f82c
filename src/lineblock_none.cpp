// Where no block layout is built (a compiler that makes no x86-64 code with
// AVX2): records are laid out by the portable layout alone.
#include "linetab.h"

namespace recgen {

bool blockable() { return false; }

size_t fillblock(char *out, size_t cap, int64_t *next, int64_t last, uint32_t *state)
{
    return fillplain(out, cap, next, last, state);
}

}  // namespace recgen
