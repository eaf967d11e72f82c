// The block layout, for x86-64 processors with AVX2 (chosen at run time):
// the draws of a block of records are all computed first, many to an
// instruction, then each line is stored whole from two registers and its
// fields patched in. Its bytes are the portable loop's, byte for byte.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "linetab.h"
#include "rand.h"

namespace recgen {

namespace {

// Records whose draws are computed at once: a multiple of sixteen, and few
// enough that their drawn values (1.5 KB) stay in the first-level cache.
constexpr int blockrecs = 128;
constexpr int perrec = 6;  // draws a record takes

// The states of a block hang on its first state s0 alone: the state 6r + k + 1
// steps on, of draw k (0 to 5) of record r, is s0 * mul + add with the pair
// of that step. No record waits for the last one's multiplies, so the draws
// of a block are computed eight to an instruction. Each row of a table is
// kept in the order in which packing two registers of eight 32-bit states
// into one of sixteen 16-bit draws puts them back in record order.
constexpr int packed(int at)
{
    int group = at / 16 * 16;
    int from = at % 16 < 8 ? 0 : 4;  // the second register holds records 4 to 7 and 12 to 15
    int i = at % 8;
    return group + from + (i < 4 ? i : i + 4);
}
struct blockjumps {
    alignas(32) std::array<std::array<uint32_t, blockrecs>, perrec> mul, add;
};
constexpr blockjumps bj = [] {
    blockjumps j{};
    for (int k = 0; k < perrec; k++)
        for (int at = 0; at < blockrecs; at++) {
            uint64_t n = uint64_t{perrec} * static_cast<uint64_t>(packed(at)) + static_cast<uint64_t>(k) + 1;
            j.mul[k][at] = rjump(1, n) - rjump(0, n);
            j.add[k][at] = rjump(0, n);
        }
    return j;
}();
static_assert(blockrecs % 16 == 0 && packed(0) == 0 && packed(4) == 8 && packed(8) == 4 && packed(12) == 12);

// The state a whole number of records on from s.
constexpr uint32_t recsafter(uint32_t s, int nrecs)
{
    return rjump(s, uint64_t{perrec} * static_cast<uint64_t>(nrecs));
}
struct recjump {
    std::array<uint32_t, blockrecs + 1> mul, add;
};
constexpr recjump rj = [] {
    recjump j{};
    for (int n = 0; n <= blockrecs; n++) {
        j.mul[n] = recsafter(1, n) - recsafter(0, n);
        j.add[n] = recsafter(0, n);
    }
    return j;
}();

// draw % m as draw - (((draw * mul) >> 16) >> shift) * m, so that the
// remainders of sixteen draws are taken at once without division: the
// pair (mul, shift) that gives the quotient exactly for every draw.
struct divider {
    uint16_t m, mul, shift;
};
constexpr bool exact(divider d)
{
    for (uint32_t v = 0; v < 32768; v++)
        if ((v * d.mul) >> 16 >> d.shift != v / d.m) return false;
    return true;
}
constexpr divider bydivider(uint16_t m)
{
    for (uint16_t shift = 15; shift > 0; shift--) {
        uint32_t mul = ((uint32_t{1} << (16 + shift)) + m - 1) / m;
        divider d{m, static_cast<uint16_t>(mul), shift};
        if (mul < 65536 && exact(d)) return d;
    }
    return divider{m, 0, 0};
}
constexpr divider by26 = bydivider(26), by10 = bydivider(10), by1000 = bydivider(1000),
                  by10000 = bydivider(10000);
static_assert(by26.mul != 0 && by10.mul != 0 && by1000.mul != 0 && by10000.mul != 0);

// The tables are indexed by the remainder a field takes, not by the draw:
// 44 KB in all rather than the portable loop's 320 KB, so that they stay in
// the caches while the kernel's copy of each chunk into the file pushes
// other data out.
using four = std::array<char, 4>;
constexpr auto num3 = [] {
    std::array<four, 1000> t{};
    for (int v = 0; v < 1000; v++) {
        int w = v < 100 ? v + 100 : v;  // lifted into 100 to 999, with the dash that follows
        t[v] = four{static_cast<char>('0' + w / 100), static_cast<char>('0' + w / 10 % 10),
                    static_cast<char>('0' + w % 10), '-'};
    }
    return t;
}();
constexpr auto num4 = [] {
    std::array<four, 10000> t{};
    for (int v = 0; v < 10000; v++)
        t[v] = four{static_cast<char>('0' + v / 1000), static_cast<char>('0' + v / 100 % 10),
                    static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
    return t;
}();

// What each record of a block takes from its draws: the letter and the two
// digits as the bytes themselves, the numbers as indexes into num3 and num4.
struct drawn {
    alignas(32) std::array<std::array<uint16_t, blockrecs>, perrec> v;
};

// The states of draw k of the eight records at place at of the tables.
__attribute__((target("avx2"))) __m256i states(__m256i s0, int k, int at)
{
    __m256i mul = _mm256_load_si256(reinterpret_cast<const __m256i *>(&bj.mul[k][at]));
    __m256i add = _mm256_load_si256(reinterpret_cast<const __m256i *>(&bj.add[k][at]));
    return _mm256_add_epi32(_mm256_mullo_epi32(s0, mul), add);
}

// Field k of the blockrecs records whose first state is s0: each draw
// reduced as d says, plus base.
template <int k, divider d, uint16_t base>
__attribute__((target("avx2"))) void drawfield(__m256i s0, drawn &out)
{
    for (int at = 0; at < blockrecs; at += 16) {
        __m256i lo = _mm256_srli_epi32(states(s0, k, at), 16);
        __m256i hi = _mm256_srli_epi32(states(s0, k, at + 8), 16);
        __m256i draw = _mm256_and_si256(_mm256_packus_epi32(lo, hi), _mm256_set1_epi16(0x7fff));
        __m256i q = _mm256_srli_epi16(
            _mm256_mulhi_epu16(draw, _mm256_set1_epi16(static_cast<int16_t>(d.mul))), d.shift);
        __m256i v =
            _mm256_sub_epi16(draw, _mm256_mullo_epi16(q, _mm256_set1_epi16(static_cast<int16_t>(d.m))));
        if constexpr (base != 0) v = _mm256_add_epi16(v, _mm256_set1_epi16(static_cast<int16_t>(base)));
        _mm256_store_si256(reinterpret_cast<__m256i *>(&out.v[k][at]), v);
    }
}

// Fills out with the fields of the blockrecs records whose first state is s0.
__attribute__((target("avx2"))) void drawblock(uint32_t s0, drawn &out)
{
    __m256i s = _mm256_set1_epi32(static_cast<int>(s0));
    drawfield<0, by26, 'A'>(s, out);
    drawfield<1, by10, '0'>(s, out);
    drawfield<2, by10, '0'>(s, out);
    drawfield<3, by1000, 0>(s, out);
    drawfield<4, by1000, 0>(s, out);
    drawfield<5, by10000, 0>(s, out);
}

// Lays out n records of nd digits (2 to 10) at p, the first from the line
// at tpl (a guard digit in front), from state *s, which it advances.
template <int nd>
__attribute__((target("avx2"))) void decade(char *p, int64_t n, char *tpl, uint32_t *s)
{
    constexpr size_t len = taillen + nd;
    static_assert(len >= 32);
    // Every line is stored as two registers and patched: head, its first
    // 32 bytes, and end, its last 16, the same for every line of a decade.
    __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(tpl));
    __m128i end = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tpl + len - 16));
    // The next line's head differs by its last digit alone, one add, and
    // after a ten by its last two, another, unless the tens digit is a 9.
    constexpr auto bytes = [](std::initializer_list<std::pair<int, int>> put) {
        std::array<char, 32> v{};
        for (auto [place, add] : put) v[static_cast<size_t>(place)] = static_cast<char>(add);
        return v;
    };
    alignas(32) constexpr std::array<char, 32> unit = bytes({{nd - 1, 1}});
    alignas(32) constexpr std::array<char, 32> ten = bytes({{nd - 1, -10}, {nd - 2, 1}});
    __m256i one = _mm256_load_si256(reinterpret_cast<const __m256i *>(unit.data()));
    __m256i carry = _mm256_load_si256(reinterpret_cast<const __m256i *>(ten.data()));
    int tillten = 10 - (tpl[nd - 1] - '0');  // records to the next ten
    int tens = tpl[nd - 2] - '0';

    drawn d;
    for (int64_t left = n; left > 0;) {
        int b = static_cast<int>(std::min<int64_t>(left, blockrecs));
        drawblock(*s, d);
        *s = *s * rj.mul[b] + rj.add[b];
        for (int r = 0; r < b;) {
            int m = std::min(b - r, tillten);
            for (int e = r + m; r < e; r++) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), head);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(p + len - 16), end);
                p[nd + atletter] = static_cast<char>(d.v[0][r]);
                p[nd + atlnum] = static_cast<char>(d.v[1][r]);
                p[nd + atfnum] = static_cast<char>(d.v[2][r]);
                std::memcpy(p + nd + atp1, num3[d.v[3][r]].data(), 4);
                std::memcpy(p + nd + atp2, num3[d.v[4][r]].data(), 4);
                std::memcpy(p + nd + atp3, num4[d.v[5][r]].data(), 4);
                head = _mm256_add_epi8(head, one);
                p += len;
            }
            tillten -= m;
            if (tillten > 0) continue;
            tillten = 10;
            if (tens < 9) {
                head = _mm256_add_epi8(head, carry);
                tens++;
                continue;
            }
            // A run of nines carries further: through the template in
            // memory, once a hundred records.
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(tpl), head);
            char *c = tpl + nd - 1;
            *c-- = '0';
            while (*c == '9') *c-- = '0';
            ++*c;
            head = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(tpl));
            tens = 0;
        }
        left -= b;
    }
}

// decade<nd>, by its number of digits.
constexpr std::array<void (*)(char *, int64_t, char *, uint32_t *), 11> decades{
    nullptr,   nullptr,   decade<2>, decade<3>, decade<4>, decade<5>,
    decade<6>, decade<7>, decade<8>, decade<9>, decade<10>};

}  // namespace

bool blockable()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

__attribute__((target("avx2"))) size_t fillblock(char *out, size_t cap, int64_t *next, int64_t last,
                                                 uint32_t *state)
{
    // A line is at least as long as its 32-byte head from record 10 on; the
    // nine shorter lines are the portable loop's.
    size_t used = 0;
    if (*next < 10) {
        used = fillplain(out, cap, next, std::min<int64_t>(last, 9), state);
        if (*next < 10) return used;
    }
    uint32_t s = *state;
    int64_t i = *next;

    while (i <= last) {
        auto [nd, len, n, cut] = decadeat(i, last, cap - used);
        if (n == 0) break;

        // One guard digit in front takes the carry out of the decade's last
        // number; the head is loaded from the 32 bytes at tpl.
        char tplbuf[1 + 64] = {'0'};
        char *tpl = tplbuf + 1;
        linetemplate(tpl, i, nd);
        decades[static_cast<size_t>(nd)](out + used, n, tpl, &s);
        used += static_cast<size_t>(n) * len;
        i += n;
        if (cut) break;
    }
    *state = s;
    *next = i;
    return used;
}

}  // namespace recgen
