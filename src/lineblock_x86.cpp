// The block layout, for x86-64 processors with AVX2 (chosen at run time):
// the draws of a block of records are computed sixteen to an instruction,
// then the shared decade loop (linetab.h), compiled here for AVX2, stores
// each line whole from two registers and patches its fields in. Its bytes
// are the portable layout's, byte for byte.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "linetab.h"

namespace recgen {

namespace {

// The states of draw k of the eight records from r on.
__attribute__((target("avx2"))) __m256i states(__m256i s0, int k, int r)
{
    __m256i mul = _mm256_load_si256(reinterpret_cast<const __m256i *>(&bj.mul[k][r]));
    __m256i add = _mm256_load_si256(reinterpret_cast<const __m256i *>(&bj.add[k][r]));
    return _mm256_add_epi32(_mm256_mullo_epi32(s0, mul), add);
}

// Field k of the blockrecs records whose first state is s0: fieldof(),
// sixteen at once.
template <int k>
__attribute__((target("avx2"))) void drawfield(__m256i s0, drawn &out)
{
    constexpr field f = fields[k];
    for (int r = 0; r < blockrecs; r += 16) {
        __m256i lo = _mm256_srli_epi32(states(s0, k, r), 16);
        __m256i hi = _mm256_srli_epi32(states(s0, k, r + 8), 16);
        // Packing two registers interleaves their halves: records 0-3,
        // 8-11, 4-7, 12-15; the permute puts them back in order.
        __m256i draw = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xd8);
        draw = _mm256_and_si256(draw, _mm256_set1_epi16(0x7fff));
        __m256i q = _mm256_srli_epi16(
            _mm256_mulhi_epu16(draw, _mm256_set1_epi16(static_cast<int16_t>(f.d.mul))), f.d.shift);
        __m256i v =
            _mm256_sub_epi16(draw, _mm256_mullo_epi16(q, _mm256_set1_epi16(static_cast<int16_t>(f.d.m))));
        if constexpr (f.base != 0) v = _mm256_add_epi16(v, _mm256_set1_epi16(static_cast<int16_t>(f.base)));
        _mm256_store_si256(reinterpret_cast<__m256i *>(&out.v[k][r]), v);
    }
}

// Fills out with the fields of the blockrecs records whose first state is s0.
__attribute__((target("avx2"))) void drawblock(uint32_t s0, drawn &out)
{
    __m256i s = _mm256_set1_epi32(static_cast<int>(s0));
    drawfield<0>(s, out);
    drawfield<1>(s, out);
    drawfield<2>(s, out);
    drawfield<3>(s, out);
    drawfield<4>(s, out);
    drawfield<5>(s, out);
}

}  // namespace

bool blockable()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

__attribute__((target("avx2"))) size_t fillblock(char *out, size_t cap, int64_t *next, int64_t last,
                                                 uint32_t *state)
{
    return filldecades<drawblock, true>(out, cap, next, last, state);
}

}  // namespace recgen
