// Lays out record lines fast: within a decade of record numbers every line
// has the same length, so each one is a copy of a template with its varying
// bytes patched in (linetab.h). This is the portable layout, whose draws are
// computed in plain loops, and the choice, made once, between it and the
// block layout (lineblock_x86.cpp) where the processor runs that.
#include "line.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "linetab.h"

namespace recgen {

namespace {

// The draws of a block from s0 (slo, shi), field k's: bits 16 to 30 of
// each state, from splitjumps in 16-bit numbers.
template <int k>
[[gnu::always_inline]] inline uint16_t drawat(uint16_t slo, uint16_t shi, size_t r)
{
    auto tlo = static_cast<uint16_t>(slo + sj.alo[k][r]);
    // shi carries one already: taken back where tlo did not wrap.
    auto thi = static_cast<uint16_t>(shi + sj.ahi[k][r] - (tlo >= slo ? 1 : 0));
    auto top = static_cast<uint16_t>((uint32_t{tlo} * sj.mlo[k][r]) >> 16);
    // In 32 bits, as 16-bit numbers would be multiplied as int, which can overflow.
    uint32_t hi = top + uint32_t{thi} * sj.mlo[k][r] + uint32_t{tlo} * sj.mhi[k][r];
    return static_cast<uint16_t>(hi & 0x7fff);
}

// Field k of the draw: fieldof(), with the divisor m as a number the
// compiler does not know, which it would multiply by in shifts and adds,
// five instructions where one multiply does.
template <int k>
[[gnu::always_inline]] inline uint16_t fieldwith(uint16_t draw, uint16_t m)
{
    constexpr divider d = fields[k].d;
    auto q = static_cast<uint16_t>(static_cast<uint16_t>((uint32_t{draw} * d.mul) >> 16) >> d.shift);
    return static_cast<uint16_t>(draw - q * m + fields[k].base);
}

// Fields k and k2 (which take the same remainder) of a block of records, in
// plain loops over the block's records that the compiler turns into vector
// instructions where the processor has them.
template <int k, int k2 = k>
void drawfields(uint32_t s0, drawn &out)
{
    static_assert(fields[k2].d.m == fields[k].d.m && fields[k2].base == fields[k].base);
    auto slo = static_cast<uint16_t>(s0);
    auto shi = static_cast<uint16_t>((s0 >> 16) + 1);
    uint16_t m = fields[k].d.m;
    asm("" : "+r"(m));  // hidden, see fieldwith()
#pragma GCC unroll 5
    for (size_t r = 0; r < blockrecs; r++) {
        out.v[k][r] = fieldwith<k>(drawat<k>(slo, shi, r), m);
        if constexpr (k2 != k) out.v[k2][r] = fieldwith<k2>(drawat<k2>(slo, shi, r), m);
    }
}

void drawplain(uint32_t s0, drawn &out)
{
    drawfields<0>(s0, out);
    drawfields<1, 2>(s0, out);
    drawfields<3, 4>(s0, out);
    drawfields<5>(s0, out);
}

// Which layout fillrecs() uses: written once by its first call, again only
// by uselayout() (tests and benchmarks) while no lane runs; read by every
// lane at every chunk.
using fillfn = size_t (*)(char *, size_t, int64_t *, int64_t, uint32_t *);

fillfn pick()
{
    const char *v = getenv("RECGEN_LAYOUT");
    if (v != nullptr && strcmp(v, "portable") == 0) return fillplain;
    return blockable() ? fillblock : fillplain;
}

std::atomic<fillfn> &chosen()
{
    static std::atomic<fillfn> f{pick()};
    return f;
}

}  // namespace

int ndigits(int64_t i)
{
    int n = 1;
    while (i >= 10) {
        i /= 10;
        n++;
    }
    return n;
}

int64_t pow10(int n)
{
    int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

void linetemplate(char *tpl, int64_t i, int nd)
{
    for (int64_t v = i, k = nd - 1; k >= 0; k--, v /= 10) tpl[k] = static_cast<char>('0' + v % 10);
    std::memcpy(tpl + nd, tail, taillen);
}

uint64_t filesize(int64_t nents)
{
    uint64_t total = 0;
    int64_t lo = 1;
    for (size_t digits = 1; lo <= nents; lo *= 10, digits++)
        total += static_cast<uint64_t>(std::min(lo * 10 - 1, nents) - lo + 1) * (taillen + digits);
    return total;
}

size_t fillrecs(char *out, size_t cap, int64_t *next, int64_t last, uint32_t *state)
{
    return chosen().load(std::memory_order_relaxed)(out, cap, next, last, state);
}

layout curlayout()
{
    return chosen().load(std::memory_order_relaxed) == fillblock ? layout::block : layout::portable;
}

bool uselayout(layout l)
{
    if (l == layout::block && !blockable()) return false;
    chosen().store(l == layout::block ? fillblock : fillplain, std::memory_order_relaxed);
    return true;
}

decade decadeat(int64_t i, int64_t last, size_t room)
{
    decade d{};
    d.nd = ndigits(i);
    d.len = taillen + static_cast<size_t>(d.nd);
    int64_t fit = static_cast<int64_t>(room / d.len);
    int64_t want = std::min(last - i + 1, pow10(d.nd) - i);
    d.n = std::min(fit, want);
    d.cut = d.n < want;
    return d;
}

size_t fillplain(char *out, size_t cap, int64_t *next, int64_t last, uint32_t *state)
{
    return filldecades<drawplain, false>(out, cap, next, last, state);
}

}  // namespace recgen
