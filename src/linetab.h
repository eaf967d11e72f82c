// What both record layouts share: the bytes after the record number, where
// the drawn fields stand in them, and the portable loop that either layout
// can hand records to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "line.h"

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

// The portable layout: fillrecs() on every processor. Same contract.
size_t fillplain(char *out, size_t cap, int64_t *next, int64_t last, uint32_t *state);

// Whether this processor runs fillblock(). Cannot fail.
bool blockable();

// The block layout of precomputed draws, where blockable() says so;
// fillrecs()' contract, with the same bytes as fillplain().
size_t fillblock(char *out, size_t cap, int64_t *next, int64_t last, uint32_t *state);

}  // namespace recgen
