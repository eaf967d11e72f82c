// What each key typed does to a reply read key by key (keyedit.h), and what
// recgen echoes for it: pure functions of the keys and the terminal's
// width, apart from any reading or writing.
#pragma once

#include <cstddef>

#include "reply.h"

namespace recgen {

// The reply being typed, and the keys that edit it.
struct typing {
    // The keys taken, NUL-terminated: one more than a reply keeps, so that
    // one too long is known as such; keys beyond ring the bell.
    char line[replymax + 2] = {};
    size_t len = 0;
    size_t col = 0;  // the screen column where the reply begins: the prompt's width
    // The terminal's columns, where the cursor may be moved up a row
    // (ESC [ A) to erase across the right edge; 0: the reply is taken to
    // stay on its row, and only backspace and blank erase.
    size_t width = 0;
    // The terminal shows UTF-8: a character takes the columns Unicode gives
    // it (two for CJK and most emoji, none for a combining mark); else one.
    bool utf8 = false;
    // The terminal's erase, kill, word-erase and end-of-file keys; 0: none.
    unsigned char erase = 0x7f, kill = 0x15, werase = 0x17, eof = 0x04;
    bool skiplf = false;  // a line feed first ends the last reply's CR LF
    bool endcr = false;   // the reply ended with a carriage return
    int esc = 0;          // inside an escape sequence: 1 after ESC, 2 in CSI, 3 after ESC O
    int drop = 0;         // continuation bytes of a dropped character still to come
    char part[4] = {};    // a UTF-8 character whose last bytes are still to come
    size_t partlen = 0;
    // The cursor stands at the start of a row that recgen moved it to, not
    // just past the right edge after the last column was drawn.
    bool rowstart = false;
};

// How a key left the reply.
enum keyend {
    keymore,  // the reply goes on
    keyline,  // a carriage return or a line feed ended it
    keyeof,   // the end-of-file key on an empty reply
};

// The most a key can echo: erasing a whole reply, every character a tab,
// after the bytes of a cut-short character.
constexpr size_t echomax = size_t{3} * 8 * (replymax + 2) + 64;

// Takes key c into *t: printable characters and tabs are kept, each once
// its last byte has come, the erase keys (Backspace as ^H or DEL too) take
// back whole characters (a combining mark with the one it sits on), words
// or the reply, and other control keys and escape sequences (arrow keys)
// are dropped; so are characters that are not printable, and a combining
// mark with nothing to sit on (they ring the bell). Writes what the screen
// must show for it to echo (echomax bytes) and sets *n. Returns how the
// reply stands; cannot fail.
keyend takekey(typing *t, unsigned char c, char *echo, size_t *n);

// Writes what draws the reply again from its first cell, after the prompt
// was drawn anew on a clean row (echomax bytes), and sets *n; cannot fail.
void drawagain(typing *t, char *echo, size_t *n);

// The terminal is now width columns wide (0: unknown or dumb), and may have
// joined or split the reply's rows: writes what takes the cursor to the
// start of the prompt's row and clears from there (echomax bytes), sets *n
// and takes the new width. Never climbs above the prompt's row, whether the
// terminal reflowed the rows or not: where it did not, the rows above the
// cursor stay as drawn, and the prompt and the reply are drawn again below.
// The caller then draws the prompt and drawagain(). Cannot fail.
void backtoprompt(typing *t, size_t width, char *echo, size_t *n);

}  // namespace recgen
