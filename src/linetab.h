// What both record layouts share: the bytes after the record number and
// where the drawn fields stand in them, the tables the fields are looked up
// in, and the decade loop that lays out the lines. The layouts differ only
// in how they compute the draws of a block of records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "line.h"
#include "rand.h"

namespace recgen {

// Everything after the record number; the drawn bytes are patched in.
constexpr char tail[] = "|Alname0|fname0|100-100-0000\r\n";
constexpr size_t taillen = sizeof tail - 1;  // 30
constexpr std::string_view tailv(tail, taillen);

// Where the drawn fields stand in tail.
constexpr size_t atletter = 1;  // the last name's letter
constexpr size_t atlnum = 7;    // the last name's digit
constexpr size_t atfnum = 14;   // the first name's digit
constexpr size_t atp1 = 16;     // "ddd-"
constexpr size_t atp2 = 20;     // "ddd-"
constexpr size_t atp3 = 24;     // "dddd"
static_assert(tailv.substr(atletter, 7) == "Alname0" && atlnum == atletter + 6);
static_assert(tailv.substr(atfnum - 5, 6) == "fname0");
static_assert(tailv.substr(atp1, 12) == "100-100-0000" && atp2 == atp1 + 4 && atp3 == atp2 + 4);
static_assert(maxline == 10 + taillen);

// Writes the digits of the record number i, nd of them, then tail, into
// tpl: the line every record of i's decade starts as. Cannot fail.
void linetemplate(char *tpl, int64_t i, int nd);

// Returns the number of digits of i (at least 1).
int ndigits(int64_t i);

// Returns 10 to the power n.
int64_t pow10(int n);

// The records from i on that a layout lays out from one template: those
// with i's number of digits (nd), due up to last, whose lines (len bytes
// each) fit in room. cut says that room, not the decade or last, ended them.
struct decade {
    int nd;
    size_t len;
    int64_t n;
    bool cut;
};
decade decadeat(int64_t i, int64_t last, size_t room);

// Records whose draws are computed at once: a multiple of sixteen, for the
// vector instructions, and of ten, so that blocks after the first start at
// a ten and the decade loop's whole tens are not broken up; few enough
// that their drawn values (1.9 KB) stay in the first-level cache.
constexpr int blockrecs = 160;
static_assert(blockrecs % 16 == 0 && blockrecs % 10 == 0);
constexpr int perrec = 6;  // draws a record takes

// The states of a block hang on its first state s0 alone: the state
// 6r + k + 1 steps on, of draw k (0 to 5) of record r, is
// s0 * mul[k][r] + add[k][r]. No record waits for the last one's
// multiplies, so the draws of a block are computed many to an instruction.
struct blockjumps {
    alignas(32) std::array<std::array<uint32_t, blockrecs>, perrec> mul, add;
};
inline constexpr blockjumps bj = [] {
    blockjumps j{};
    for (int k = 0; k < perrec; k++)
        for (int r = 0; r < blockrecs; r++) {
            uint64_t n = uint64_t{perrec} * static_cast<uint64_t>(r) + static_cast<uint64_t>(k) + 1;
            j.mul[k][r] = rjump(1, n) - rjump(0, n);
            j.add[k][r] = rjump(0, n);
        }
    return j;
}();

// The same states as (s0 + add[k][r]) * mul[k][r], each number split in
// 16-bit halves (lo, hi), for processors that multiply 16-bit numbers many
// to an instruction but not 32-bit ones: the draw, bits 16 to 30 of the
// state, is then hi(tlo * mlo) + thi * mlo + tlo * mhi, 16-bit throughout,
// where t = s0 + add, whose halves take a carry. Each mul is odd, so
// add = bj.add * mul^-1.
struct splitjumps {
    alignas(32) std::array<std::array<uint16_t, blockrecs>, perrec> alo, ahi, mlo, mhi;
};
constexpr uint32_t inverse(uint32_t m)
{
    uint32_t x = m;  // right in the lowest 3 bits; each step doubles them
    for (int k = 0; k < 4; k++) x *= 2 - m * x;
    return x;
}
inline constexpr splitjumps sj = [] {
    splitjumps j{};
    for (size_t k = 0; k < perrec; k++)
        for (size_t r = 0; r < blockrecs; r++) {
            uint32_t m = bj.mul[k][r];
            uint32_t a = bj.add[k][r] * inverse(m);
            j.alo[k][r] = static_cast<uint16_t>(a);
            j.ahi[k][r] = static_cast<uint16_t>(a >> 16);
            j.mlo[k][r] = static_cast<uint16_t>(m);
            j.mhi[k][r] = static_cast<uint16_t>(m >> 16);
        }
    return j;
}();

// The state a whole number of records on from s is s * mul[n] + add[n].
struct recjump {
    std::array<uint32_t, blockrecs + 1> mul, add;
};
inline constexpr recjump rj = [] {
    recjump j{};
    for (int n = 0; n <= blockrecs; n++) {
        uint64_t steps = uint64_t{perrec} * static_cast<uint64_t>(n);
        j.mul[n] = rjump(1, steps) - rjump(0, steps);
        j.add[n] = rjump(0, steps);
    }
    return j;
}();

// draw % m as draw - (((draw * mul) >> 16) >> shift) * m, so that the
// remainder is taken without division, sixteen at once where the processor
// can: the pair (mul, shift) that gives the quotient exactly for every draw.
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

// What each field takes from its draw: the remainder by m, plus base. The
// letter and the two digits are the bytes themselves; the numbers are
// indexes into num3 and num4.
struct field {
    divider d;
    uint16_t base;
};
inline constexpr std::array<field, perrec> fields{field{bydivider(26), 'A'}, field{bydivider(10), '0'},
                                                  field{bydivider(10), '0'}, field{bydivider(1000), 0},
                                                  field{bydivider(1000), 0}, field{bydivider(10000), 0}};

// Field k of the draw v.
constexpr uint16_t fieldof(int k, uint32_t v)
{
    const field &f = fields[static_cast<size_t>(k)];
    uint32_t q = (v * f.d.mul) >> 16 >> f.d.shift;
    return static_cast<uint16_t>(v - q * f.d.m + f.base);
}

// The tables are indexed by the remainder a field takes, not by the draw:
// 44 KB in all, so that they stay in the caches while the kernel's copy of
// each chunk into the file pushes other data out.
using four = std::array<char, 4>;
// "ddd-": the remainder lifted into 100 to 999, with the dash that follows it.
inline constexpr auto num3 = [] {
    std::array<four, 1000> t{};
    for (int v = 0; v < 1000; v++) {
        int w = v < 100 ? v + 100 : v;
        t[v] = four{static_cast<char>('0' + w / 100), static_cast<char>('0' + w / 10 % 10),
                    static_cast<char>('0' + w % 10), '-'};
    }
    return t;
}();
// "dddd": the remainder with leading zeros.
inline constexpr auto num4 = [] {
    std::array<four, 10000> t{};
    for (int v = 0; v < 10000; v++)
        t[v] = four{static_cast<char>('0' + v / 1000), static_cast<char>('0' + v / 100 % 10),
                    static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
    return t;
}();

// The constants above, proved here once: every divider exact, the jumps
// those of the generator, and the fields of a few draws what the
// generator's definition gives.
static_assert(fields[0].d.mul != 0 && fields[1].d.mul != 0 && fields[3].d.mul != 0 && fields[5].d.mul != 0);
static_assert(fields[1].d.m == fields[2].d.m && fields[3].d.m == fields[4].d.m);
static_assert(bj.mul[0][0] == rmul && bj.add[0][0] == radd && rj.mul[0] == 1 && rj.add[0] == 0);
static_assert(rjump(12345, uint64_t{6} * 77 + 4) == 12345 * bj.mul[3][77] + bj.add[3][77]);
static_assert(rjump(4242, uint64_t{perrec} * blockrecs) == 4242 * rj.mul[blockrecs] + rj.add[blockrecs]);
static_assert([] {
    for (size_t k = 0; k < perrec; k++)
        for (size_t r = 0; r < blockrecs; r++) {
            uint32_t m = bj.mul[k][r];
            uint32_t a = uint32_t{sj.alo[k][r]} | uint32_t{sj.ahi[k][r]} << 16;
            if (m * inverse(m) != 1 || (m & 0xffff) != sj.mlo[k][r] || m >> 16 != sj.mhi[k][r]) return false;
            for (uint32_t s0 : {0u, 1u, 0xffffu, 0x10000u, 0x7fffffffu, 0xfffffffeu, 0xffffffffu})
                if ((s0 + a) * m != s0 * m + bj.add[k][r]) return false;
        }
    return true;
}());
static_assert(fieldof(0, 32767) == 'A' + 32767 % 26 && fieldof(2, 32759) == '9' && fieldof(1, 0) == '0');
static_assert(std::string_view(num3[fieldof(3, 32050)].data(), 4) == "150-" &&
              std::string_view(num3[fieldof(4, 999)].data(), 4) == "999-" &&
              std::string_view(num4[fieldof(5, 30007)].data(), 4) == "0007");

// What each record of a block takes from its draws, by field: fieldof().
struct drawn {
    alignas(32) std::array<std::array<uint16_t, blockrecs>, perrec> v;
};

// A layout's way to fill a block's fields from its first state.
using drawfn = void (*)(uint32_t s0, drawn &out);

// The decade loop, the one of both layouts: lays out n records of nd
// digits (1 to 10) at p, the first from the line at tpl (a guard digit in
// front, 32 bytes readable from tpl), from state *s, which it advances,
// with the draws of each block of records from draw. Every line is stored
// from registers that hold the same bytes for every line of the decade but
// its number, and then patched: its first 32 bytes as one register where
// the layout has such (wide), else as two of 16, and its last 16. Inlined
// into each layout, so it is compiled for that layout's processor features.
template <int nd, drawfn draw, bool wide>
[[gnu::always_inline]] inline void decadeloop(char *p, int64_t n, char *tpl, uint32_t *s)
{
    constexpr size_t len = taillen + nd;
    constexpr bool whole = wide && len >= 32;  // head holds the first 32 bytes
    constexpr bool mid = !whole && len >= 32;  // bytes 16 to 31 are stored apart
    using v32 = char __attribute__((vector_size(32)));
    using v16 = char __attribute__((vector_size(16)));
    using headv = std::conditional_t<whole, v32, v16>;
    static_assert(sizeof(headv) + (mid ? 16 : 0) + 16 >= len && nd <= 16);

    headv head;  // the first bytes, with the record number
    v16 middle;
    v16 end;
    std::memcpy(&head, tpl, sizeof head);
    std::memcpy(&middle, tpl + 16, sizeof middle);
    std::memcpy(&end, tpl + len - 16, sizeof end);
    // The next line's head differs by its last digit alone, one add, and
    // after a ten by its last two, another, unless the tens digit is a 9.
    headv one{};
    headv ten{};
    one[nd - 1] = 1;
    if constexpr (nd >= 2) {
        ten[nd - 1] = -10;
        ten[nd - 2] = 1;
    }
    int tillten = 10 - (tpl[nd - 1] - '0');  // records to the next ten
    int tens = tpl[nd - 2] - '0';            // the guard digit when nd is 1

    drawn d;
    for (int64_t left = n; left > 0;) {
        // Up to a ten, so that the next block starts at one.
        int b = left < blockrecs - 10 + tillten ? static_cast<int>(left) : blockrecs - 10 + tillten;
        draw(*s, d);
        *s = *s * rj.mul[static_cast<size_t>(b)] + rj.add[static_cast<size_t>(b)];
        // Lays out a line at q from h and the fields at v (v[0] the
        // record's first, in d).
        auto line = [&](char *q, const headv &h, const uint16_t *v) __attribute__((always_inline))
        {
            std::memcpy(q, &h, sizeof h);
            if constexpr (mid) std::memcpy(q + 16, &middle, sizeof middle);
            std::memcpy(q + len - 16, &end, sizeof end);
            char *f = q + nd;
            constexpr size_t row = blockrecs;  // from one field to the next in d
            f[atletter] = static_cast<char>(v[0]);
            f[atlnum] = static_cast<char>(v[row]);
            f[atfnum] = static_cast<char>(v[2 * row]);
            std::memcpy(f + atp1, num3[v[3 * row]].data(), 4);
            std::memcpy(f + atp2, num3[v[4 * row]].data(), 4);
            std::memcpy(f + atp3, num4[v[5 * row]].data(), 4);
        };
        for (int r = 0; r < b;) {
            int m = b - r < tillten ? b - r : tillten;
            if (m == 10) {
                // A whole ten, the most common run, in straight code: each
                // line at a fixed place, the head as it stands with its last
                // digit, a 0, stored over.
                const uint16_t *v = &d.v[0][static_cast<size_t>(r)];
                line(p, head, v);
#pragma GCC unroll 9
                for (size_t k = 1; k < 10; k++) {
                    line(p + k * len, head, v + k);
                    p[k * len + nd - 1] = static_cast<char>('0' + k);
                }
                head += one * static_cast<char>(10);
                p += 10 * len;
                r += 10;
            } else {
                for (int e = r + m; r < e; r++) {
                    line(p, head, &d.v[0][static_cast<size_t>(r)]);
                    head += one;
                    p += len;
                }
            }
            tillten -= m;
            if (tillten > 0) continue;
            // A decade of one digit ends at 9, before its first ten.
            if constexpr (nd >= 2) {
                tillten = 10;
                if (tens < 9) {
                    head += ten;
                    tens++;
                    continue;
                }
                // A run of nines carries further: through the template in
                // memory, once a hundred records.
                std::memcpy(tpl, &head, sizeof head);
                char *c = tpl + nd - 1;
                *c-- = '0';
                while (*c == '9') *c-- = '0';
                ++*c;
                std::memcpy(&head, tpl, sizeof head);
                tens = 0;
            }
        }
        left -= b;
    }
}

// Lays out the records *next to last into out, as many whole lines as fit
// in cap bytes, from *state, with the draws from draw and lines stored as
// decadeloop() says (wide): fillrecs()' contract, for record numbers of up
// to ten digits. Inlined into each layout with the decade loop.
template <drawfn draw, bool wide>
[[gnu::always_inline]] inline size_t filldecades(char *out, size_t cap, int64_t *next, int64_t last,
                                                 uint32_t *state)
{
    uint32_t s = *state;
    int64_t i = *next;
    size_t used = 0;
    while (i <= last) {
        auto [nd, len, n, cut] = decadeat(i, last, cap - used);
        if (n == 0) break;
        // One guard digit in front takes the carry out of the decade's last
        // number; the head is loaded from the 32 bytes at tpl.
        char tplbuf[1 + 64] = {'0'};
        char *tpl = tplbuf + 1;
        linetemplate(tpl, i, nd);
        char *p = out + used;
        switch (nd) {
            case 1:
                decadeloop<1, draw, wide>(p, n, tpl, &s);
                break;
            case 2:
                decadeloop<2, draw, wide>(p, n, tpl, &s);
                break;
            case 3:
                decadeloop<3, draw, wide>(p, n, tpl, &s);
                break;
            case 4:
                decadeloop<4, draw, wide>(p, n, tpl, &s);
                break;
            case 5:
                decadeloop<5, draw, wide>(p, n, tpl, &s);
                break;
            case 6:
                decadeloop<6, draw, wide>(p, n, tpl, &s);
                break;
            case 7:
                decadeloop<7, draw, wide>(p, n, tpl, &s);
                break;
            case 8:
                decadeloop<8, draw, wide>(p, n, tpl, &s);
                break;
            case 9:
                decadeloop<9, draw, wide>(p, n, tpl, &s);
                break;
            default:
                decadeloop<10, draw, wide>(p, n, tpl, &s);
                break;
        }
        used += static_cast<size_t>(n) * len;
        i += n;
        if (cut) break;
    }
    *state = s;
    *next = i;
    return used;
}

// The portable layout: fillrecs() on every processor. Same contract.
size_t fillplain(char *out, size_t cap, int64_t *next, int64_t last, uint32_t *state);

// Whether this processor runs fillblock(). Cannot fail.
bool blockable();

// The block layout of draws computed with AVX2, where blockable() says so;
// fillrecs()' contract, with the same bytes as fillplain().
size_t fillblock(char *out, size_t cap, int64_t *next, int64_t last, uint32_t *state);

}  // namespace recgen
