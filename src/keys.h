// A reply read key by key from a terminal and echoed by recgen itself, for
// builds without line editing: the terminal would echo keys typed ahead as
// they arrive, before the prompt they answer is shown, over the one before.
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
    // The terminal's erase, kill, word-erase and end-of-file keys; 0: none.
    unsigned char erase = 0x7f, kill = 0x15, werase = 0x17, eof = 0x04;
    bool skiplf = false;  // a line feed first ends the last reply's CR LF
    bool endcr = false;   // the reply ended with a carriage return
    int esc = 0;          // inside an escape sequence: 1 after ESC, 2 in CSI, 3 after ESC O
    int drop = 0;         // continuation bytes of a dropped character still to come
};

// How a key left the reply.
enum keyend {
    keymore,  // the reply goes on
    keyline,  // a carriage return or a line feed ended it
    keyeof,   // the end-of-file key on an empty reply
};

// The most a key can echo: erasing a whole reply, every character a tab.
constexpr size_t echomax = size_t{3} * 8 * (replymax + 2);

// Takes key c into *t: printable bytes and tabs are kept, the erase keys
// (Backspace as ^H or DEL too) take back whole UTF-8 characters, words or
// the reply, and other control keys and escape sequences (arrow keys) are
// dropped. Writes what the screen must show for it to echo (echomax bytes)
// and sets *n. Returns how the reply stands; cannot fail.
keyend takekey(typing *t, unsigned char c, char *echo, size_t *n);

}  // namespace recgen
