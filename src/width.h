// The columns a reply's characters take at a terminal: pure functions of
// the bytes, shared by both line editors.
#pragma once

#include <cstddef>

namespace recgen {

// Returns the bytes a UTF-8 sequence that starts with c takes; 1 for a
// byte that starts none.
size_t needbytes(unsigned char c);

// True for a UTF-8 continuation byte.
inline bool contbyte(unsigned char c) { return (c & 0xc0) == 0x80; }

// Returns the bytes of the character at line[at], of a line of len: a
// whole UTF-8 sequence, else one byte (a byte of another encoding, as a
// Latin-1 terminal sends, is a character of its own).
size_t charbytes(const char *line, size_t at, size_t len);

// Returns the columns the character p[0, n) takes on a UTF-8 terminal
// (utf8), else 1: 0 for a mark that sits on the character before it, -1
// for one that is not printable or whose width terminals disagree on (a
// joiner, a variation selector, a skin tone: see joiner()). Widths are the
// same in every UTF-8 locale, so C.UTF-8's are taken, whatever locale
// recgen runs in.
int charwidth(bool utf8, const char *p, size_t n);

// Returns the bytes of the character at p (n bytes left) when it joins
// others into one picture, as the zero-width joiner of a family emoji does,
// else 0: one terminal draws the whole two columns wide, another each part,
// so no count of columns could say where the cursor stands after it.
size_t joiner(const char *p, size_t n);

}  // namespace recgen
