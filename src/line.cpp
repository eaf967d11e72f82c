// Lays out record lines fast: within a decade of record numbers every line
// has the same length, so each one is a copy of a template with its varying
// bytes patched in from tables indexed by the draws. This is the portable
// loop, and the choice, made once, between it and the block layout
// (lineblock_x86.cpp) where the processor runs that.
#include "line.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "linetab.h"
#include "rand.h"

namespace recgen {

namespace {

// Every line is copied from its template as two fixed-size pieces, one from
// the start and one that ends at the line's end. They overlap and so cover
// the whole line for every length from the shortest to the longest.
constexpr size_t headcopy = 16;
constexpr size_t tailcopy = 24;
constexpr size_t minline = 1 + taillen;
static_assert(headcopy + tailcopy >= maxline && tailcopy <= minline && headcopy <= minline);

// Each table maps a draw (0 to 32767) straight to the bytes it yields, so
// the record loop does no division.
constexpr auto bydraw(auto f)
{
    std::array<decltype(f(0)), 32768> t{};
    for (int d = 0; d < 32768; d++) t[d] = f(d);
    return t;
}

using four = std::array<char, 4>;

constexpr auto letter = bydraw([](int d) { return static_cast<char>('A' + d % 26); });
constexpr auto digit = bydraw([](int d) { return static_cast<char>('0' + d % 10); });
// "ddd-": draw % 1000 lifted into 100 to 999, with the dash that follows it.
constexpr auto num3 = bydraw([](int d) {
    int v = d % 1000 < 100 ? d % 1000 + 100 : d % 1000;
    return four{static_cast<char>('0' + v / 100), static_cast<char>('0' + v / 10 % 10),
                static_cast<char>('0' + v % 10), '-'};
});
// "dddd": draw % 10000 with leading zeros.
constexpr auto num4 = bydraw([](int d) {
    int v = d % 10000;
    return four{static_cast<char>('0' + v / 1000), static_cast<char>('0' + v / 100 % 10),
                static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
});

// The state k steps after s is s * jmul[k] + jadd[k]: the six draws of a
// record then hang on the record's starting state alone, not on each other.
constexpr auto jumps(bool mul)
{
    std::array<uint32_t, 7> t{};
    for (uint64_t k = 0; k < t.size(); k++) t[k] = mul ? rjump(1, k) - rjump(0, k) : rjump(0, k);
    return t;
}
constexpr auto jmul = jumps(true);
constexpr auto jadd = jumps(false);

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
    uint32_t s = *state;
    int64_t i = *next;
    size_t used = 0;

    while (i <= last) {
        auto [nd, len, n, cut] = decadeat(i, last, cap - used);
        if (n == 0) break;

        // One guard digit in front takes the carry out of the decade's last number.
        char tplbuf[1 + maxline] = {'0'};
        char *tpl = tplbuf + 1;
        linetemplate(tpl, i, nd);

        char *p = out + used;
        char *ld = tpl + nd - 1;  // last digit of the record number
        for (int64_t left = n; left > 0;) {
            // A run of records that differ in the last digit only: the template
            // stays untouched while it is copied, and the last digit is patched.
            int from = *ld - '0';
            int64_t m = std::min<int64_t>(left, 10 - from);
            for (int k = 0; k < m; k++) {
                uint32_t s1 = s * jmul[1] + jadd[1];
                uint32_t s2 = s * jmul[2] + jadd[2];
                uint32_t s3 = s * jmul[3] + jadd[3];
                uint32_t s4 = s * jmul[4] + jadd[4];
                uint32_t s5 = s * jmul[5] + jadd[5];
                s = s * jmul[6] + jadd[6];

                std::memcpy(p, tpl, headcopy);
                std::memcpy(p + len - tailcopy, tpl + len - tailcopy, tailcopy);
                char *f = p + nd;
                f[-1] = static_cast<char>('0' + from + k);
                f[atletter] = letter[static_cast<size_t>(rdraw(s1))];
                f[atlnum] = digit[static_cast<size_t>(rdraw(s2))];
                f[atfnum] = digit[static_cast<size_t>(rdraw(s3))];
                std::memcpy(f + atp1, num3[static_cast<size_t>(rdraw(s4))].data(), 4);
                std::memcpy(f + atp2, num3[static_cast<size_t>(rdraw(s5))].data(), 4);
                std::memcpy(f + atp3, num4[static_cast<size_t>(rdraw(s))].data(), 4);
                p += len;
            }
            left -= m;
            if (from + m < 10) {
                *ld = static_cast<char>('0' + from + m);
            } else {
                *ld = '0';
                char *d = ld - 1;
                while (*d == '9') *d-- = '0';
                ++*d;
            }
        }
        used += static_cast<size_t>(n) * len;
        i += n;
        if (cut) break;
    }
    *state = s;
    *next = i;
    return used;
}

}  // namespace recgen
