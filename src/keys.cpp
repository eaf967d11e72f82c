// Echo is kept to what any terminal shows alike: the bytes typed, backspace,
// blank, carriage return and line feed, as the terminal's own echo would be;
// only an erase that crosses the right edge moves the cursor up a row and
// clears below it (ESC [ A, ESC [ C, ESC [ J), where the width is known.
#include "keys.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "reply.h"
#include "width.h"

namespace recgen {

namespace {

bool cont(unsigned char c) { return contbyte(c); }

int charwidth(const typing *t, const char *p, size_t n) { return recgen::charwidth(t->utf8, p, n); }

// Returns the cells from cell on that a character of w columns takes (a
// tab: blanks to the next stop, not beyond the row): one that does not fit
// at the end of a row is drawn on the next, after blanks to the edge, so
// that every terminal puts it in the same place.
size_t cellsfor(const typing *t, size_t cell, bool tab, size_t w)
{
    size_t x = t->width > 0 ? cell % t->width : cell;
    if (tab) {
        size_t stop = 8 - x % 8;
        return t->width > 0 ? std::min(stop, t->width - x) : stop;
    }
    if (t->width > 0 && x + w > t->width) return t->width - x + w;
    return w;
}

// Returns the cell, counted from the start of the prompt's row, that the
// cursor stands on after line[0, len) is drawn; sets *last to where its
// last character begins (a combining mark goes with the one before) and
// *lastcell to that character's first cell.
size_t walk(const typing *t, size_t len, size_t *last = nullptr, size_t *lastcell = nullptr)
{
    size_t cell = t->col;
    for (size_t k = 0, b = 0; k < len; k += b) {
        b = charbytes(t->line, k, len);
        bool tab = t->line[k] == '\t';
        int w = tab ? 0 : charwidth(t, t->line + k, b);
        if (!tab && w == 0) continue;  // never the first: see takechar()
        if (last != nullptr) *last = k;
        if (lastcell != nullptr) *lastcell = cell;
        cell += cellsfor(t, cell, tab, static_cast<size_t>(w));
    }
    return cell;
}

void put(char *echo, size_t *n, const char *s, size_t k)
{
    std::memcpy(echo + *n, s, k);
    *n += k;
}

void putrepeat(char *echo, size_t *n, const char *s, size_t k, size_t times)
{
    while (times-- > 0) put(echo, n, s, k);
}

// Returns the row, below the prompt's, that the cursor stands on after
// line[0, len) is drawn, with the cursor just past the last column still
// on the row drawn.
size_t rowof(const typing *t, size_t len)
{
    size_t w = t->width;
    if (w == 0) return 0;
    size_t cell = walk(t, len);
    bool edge = cell > 0 && cell % w == 0 && !t->rowstart;
    return cell / w - (edge ? 1 : 0);
}

// Takes the reply back to its first len bytes, which end a character,
// echoing what clears the rest from the screen. The cursor never moves up
// more rows than it stands below the prompt's; characters whose width
// terminals disagree on are not taken at all (see charwidth()).
void eraseto(typing *t, size_t len, char *echo, size_t *n)
{
    if (len >= t->len) return;
    size_t to = walk(t, len);
    size_t from = walk(t, t->len);
    size_t w = t->width;
    // Just past the last column, the cursor still stands on the row drawn:
    // a backspace there would go back two columns on most terminals.
    bool edge = w > 0 && from % w == 0 && !t->rowstart;
    if (w == 0 || (!edge && to / w == from / w)) {
        putrepeat(echo, n, "\b \b", 3, from - to);
        t->rowstart = w > 0 && to % w == 0;
    } else {
        size_t up = rowof(t, t->len) - std::min(rowof(t, t->len), to / w);
        char move[48];
        int k = 0;
        if (up > 0)
            k = snprintf(move, sizeof move, "\r\x1b[%zuA", up);
        else
            k = snprintf(move, sizeof move, "\r");
        if (to % w > 0) k += snprintf(move + k, sizeof move - static_cast<size_t>(k), "\x1b[%zuC", to % w);
        put(echo, n, move, static_cast<size_t>(k));
        put(echo, n, "\x1b[J", 3);
        t->rowstart = to % w == 0;
    }
    t->len = len;
    t->line[len] = '\0';
}

// Returns where the last character of line[0, len) begins.
size_t lastchar(const typing *t, size_t len)
{
    size_t last = 0;
    (void)walk(t, len, &last);
    return last;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Takes the whole character p[0, b) into the reply and echoes it, or
// rings the bell when it cannot be shown as it is kept.
void takechar(typing *t, const char *p, size_t b, char *echo, size_t *n)
{
    bool tab = p[0] == '\t';
    int w = tab ? 0 : charwidth(t, p, b);
    // A mark on nothing, or on a tab's blanks, would sit on whatever the
    // screen holds there.
    bool orphan = !tab && w == 0 && (t->len == 0 || t->line[lastchar(t, t->len)] == '\t');
    if (t->len + b > replymax + 1 || w < 0 || orphan) {
        put(echo, n, "\a", 1);
        return;
    }
    size_t cell = walk(t, t->len);
    size_t cells = w == 0 && !tab ? 0 : cellsfor(t, cell, tab, static_cast<size_t>(w));
    if (tab) {
        putrepeat(echo, n, " ", 1, cells);
    } else {
        putrepeat(echo, n, " ", 1, cells - static_cast<size_t>(w));
        put(echo, n, p, b);
    }
    if (cells > 0) t->rowstart = false;
    std::memcpy(t->line + t->len, p, b);
    t->len += b;
    t->line[t->len] = '\0';
}

// The bytes of a character cut short by another key are characters of
// their own, as a Latin-1 terminal sends them.
void flushpart(typing *t, char *echo, size_t *n)
{
    size_t k = t->partlen;
    t->partlen = 0;
    for (size_t i = 0; i < k; i++) takechar(t, t->part + i, 1, echo, n);
}

}  // namespace

void drawagain(typing *t, char *echo, size_t *n)
{
    *n = 0;
    char line[replymax + 2];
    size_t len = t->len;
    std::memcpy(line, t->line, len);
    t->len = 0;
    t->line[0] = '\0';
    t->rowstart = false;
    for (size_t k = 0, b = 0; k < len; k += b) {
        b = charbytes(line, k, len);
        takechar(t, line + k, b, echo, n);
    }
}

void backtoprompt(typing *t, size_t width, char *echo, size_t *n)
{
    *n = 0;
    size_t up = rowof(t, t->len);
    t->width = width;
    up = std::min(up, rowof(t, t->len));
    char move[48];
    int k = up > 0 ? snprintf(move, sizeof move, "\r\x1b[%zuA\x1b[J", up)
                   : snprintf(move, sizeof move, "\r\x1b[J");
    put(echo, n, move, static_cast<size_t>(k));
}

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
    if (t->partlen > 0 && cont(c)) {
        t->part[t->partlen++] = static_cast<char>(c);
        if (t->partlen == needbytes(static_cast<unsigned char>(t->part[0]))) {
            t->partlen = 0;
            takechar(t, t->part, needbytes(static_cast<unsigned char>(t->part[0])), echo, n);
        }
        return keymore;
    }
    flushpart(t, echo, n);
    // Arrow and function keys send escape sequences; without an editor
    // they mean nothing, and their letters must not land in the reply. The
    // byte after ESC, or after ESC O, ends one unless it opens a CSI
    // sequence; beyond ASCII (Alt with such a key), its whole character.
    // A control key is never part of one: Esc then Enter still ends the
    // reply.
    if (t->esc != 0 && (c < 0x20 || c == 0x7f)) t->esc = 0;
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
        put(echo, n, "\n", 1);
        return keyline;
    }
    if (c == t->eof && t->eof != 0) return t->len == 0 ? keyeof : keymore;
    if ((c == t->erase && t->erase != 0) || c == 0x7f || c == '\b') {
        if (t->len > 0) eraseto(t, lastchar(t, t->len), echo, n);
    } else if (c == t->kill && t->kill != 0) {
        eraseto(t, 0, echo, n);
    } else if (c == t->werase && t->werase != 0) {
        size_t len = t->len;
        while (len > 0 && blank(t->line[lastchar(t, len)])) len = lastchar(t, len);
        while (len > 0 && !blank(t->line[lastchar(t, len)])) len = lastchar(t, len);
        eraseto(t, len, echo, n);
    } else if (c == 0x1b) {
        t->esc = 1;
    } else if (c >= 0x20 || c == '\t') {
        if (needbytes(c) > 1) {
            t->part[0] = static_cast<char>(c);
            t->partlen = 1;
        } else {
            auto ch = static_cast<char>(c);
            takechar(t, &ch, 1, echo, n);
        }
    }
    return keymore;
}

}  // namespace recgen
