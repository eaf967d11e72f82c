// Echo is kept to what any terminal shows alike: the bytes typed, backspace,
// blank, carriage return and line feed, as the terminal's own echo would be.
#include "keys.h"

#include <cstring>

#include "reply.h"

namespace recgen {

namespace {

bool cont(unsigned char c) { return (c & 0xc0) == 0x80; }  // a UTF-8 continuation byte

// Returns the bytes a UTF-8 sequence that starts with c takes; 1 for a
// byte that starts none.
size_t needbytes(unsigned char c)
{
    if (c >= 0xc2 && c <= 0xdf) return 2;
    if (c >= 0xe0 && c <= 0xef) return 3;
    if (c >= 0xf0 && c <= 0xf4) return 4;
    return 1;
}

// Returns the bytes of the character at line[at], of the reply's len: a
// whole UTF-8 sequence, else one byte (a byte of another encoding, as a
// Latin-1 terminal sends, is a character of its own). A terminal sends a
// UTF-8 character whole, so none is cut short when an erase key comes.
size_t charbytes(const char *line, size_t at, size_t len)
{
    size_t need = needbytes(static_cast<unsigned char>(line[at]));
    size_t k = 1;
    while (k < need && at + k < len && cont(static_cast<unsigned char>(line[at + k]))) k++;
    return k == need ? k : 1;
}

// Returns the columns the character at line[at] takes when it starts at
// column col: a tab to the next stop, any other one.
size_t charcols(const char *line, size_t at, size_t col) { return line[at] == '\t' ? 8 - col % 8 : 1; }

// Takes back the last character, echoing what clears it from the screen.
void eraseone(typing *t, char *echo, size_t *n)
{
    size_t at = 0;
    size_t col = t->col;
    size_t wide = 0;
    for (size_t k = 0, b = 0; k < t->len; k += b) {
        b = charbytes(t->line, k, t->len);
        at = k;
        wide = charcols(t->line, k, col);
        col += wide;
    }
    if (t->len == 0) return;
    // A tab moved the cursor over blanks: moving back is enough.
    bool tab = t->line[at] == '\t';
    for (size_t k = 0; k < wide; k++) {
        std::memcpy(echo + *n, tab ? "\b" : "\b \b", tab ? 1 : 3);
        *n += tab ? 1 : 3;
    }
    t->len = at;
    t->line[at] = '\0';
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

keyend takekey(typing *t, unsigned char c, char *echo, size_t *n)
{
    *n = 0;
    bool skiplf = t->skiplf;
    t->skiplf = false;
    if (t->drop > 0) {
        t->drop--;
        if (cont(c)) return keymore;
        t->drop = 0;
    }
    // Arrow and function keys send escape sequences; without an editor
    // they mean nothing, and their letters must not land in the reply. The
    // byte after ESC, or after ESC O, ends one unless it opens a CSI
    // sequence; beyond ASCII (Alt with such a key), its whole character.
    if (t->esc == 1 || t->esc == 3) {
        t->esc = t->esc == 1 && c == '[' ? 2 : t->esc == 1 && c == 'O' ? 3 : 0;
        t->drop = static_cast<int>(needbytes(c)) - 1;
        return keymore;
    }
    if (t->esc == 2) {
        if (c >= 0x40 && c <= 0x7e) t->esc = 0;
        return keymore;
    }
    if (c == '\n' && skiplf) return keymore;
    if (c == '\r' || c == '\n') {
        t->endcr = c == '\r';
        echo[(*n)++] = '\n';
        return keyline;
    }
    if (c == t->eof && t->eof != 0) return t->len == 0 ? keyeof : keymore;
    if ((c == t->erase && t->erase != 0) || c == 0x7f || c == '\b') {
        eraseone(t, echo, n);
    } else if (c == t->kill && t->kill != 0) {
        while (t->len > 0) eraseone(t, echo, n);
    } else if (c == t->werase && t->werase != 0) {
        while (t->len > 0 && blank(t->line[t->len - 1])) eraseone(t, echo, n);
        while (t->len > 0 && !blank(t->line[t->len - 1])) eraseone(t, echo, n);
    } else if (c == 0x1b) {
        t->esc = 1;
    } else if (c >= 0x20 || c == '\t') {
        // A character beyond what a reply can hold rings the bell instead,
        // the whole of it.
        if (t->len + needbytes(c) > replymax + 1) {
            t->drop = static_cast<int>(needbytes(c)) - 1;
            echo[(*n)++] = '\a';
            return keymore;
        }
        t->line[t->len++] = static_cast<char>(c);
        t->line[t->len] = '\0';
        echo[(*n)++] = static_cast<char>(c);
    }
    return keymore;
}

}  // namespace recgen
