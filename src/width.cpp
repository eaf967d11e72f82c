// Widths come from the C library's tables for C.UTF-8, with the joining
// characters set apart, since terminals draw what they join differently.
#include "width.h"

#include <locale.h>
#include <wchar.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>

namespace recgen {

namespace {

// Returns the code point of the UTF-8 character p[0, n).
uint32_t codepoint(const char *p, size_t n)
{
    auto cp = static_cast<uint32_t>(static_cast<unsigned char>(p[0]) & (0x7fU >> n));
    for (size_t k = 1; k < n; k++) cp = cp << 6 | (static_cast<unsigned char>(p[k]) & 0x3fU);
    return cp;
}

bool joins(uint32_t cp)
{
    return cp == 0x200d                          // zero-width joiner
           || (cp >= 0xfe00 && cp <= 0xfe0f)     // variation selectors
           || cp == 0x20e3                       // keycap
           || (cp >= 0x1f3fb && cp <= 0x1f3ff)   // skin tones
           || (cp >= 0xe0020 && cp <= 0xe007f);  // tags
}

}  // namespace

size_t needbytes(unsigned char c)
{
    if (c >= 0xc2 && c <= 0xdf) return 2;
    if (c >= 0xe0 && c <= 0xef) return 3;
    if (c >= 0xf0 && c <= 0xf4) return 4;
    return 1;
}

size_t charbytes(const char *line, size_t at, size_t len)
{
    size_t need = needbytes(static_cast<unsigned char>(line[at]));
    size_t k = 1;
    while (k < need && at + k < len && contbyte(static_cast<unsigned char>(line[at + k]))) k++;
    return k == need ? k : 1;
}

int charwidth(bool utf8, const char *p, size_t n)
{
    if (!utf8 || n == 1) return 1;
    if (joins(codepoint(p, n))) return -1;
    static locale_t cutf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (cutf8 == nullptr) return 1;
    locale_t was = uselocale(cutf8);
    int w = wcwidth(static_cast<wchar_t>(codepoint(p, n)));
    (void)uselocale(was);
    return w;
}

size_t joiner(const char *p, size_t n)
{
    size_t b = charbytes(p, 0, n);
    return b > 1 && joins(codepoint(p, b)) ? b : 0;
}

}  // namespace recgen
