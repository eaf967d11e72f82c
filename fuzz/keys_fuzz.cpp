// Feeds arbitrary keys to the key-by-key reply reader and plays what it
// echoes on a model screen: after every key the screen must show exactly
// the reply taken, with the cursor at its end, whatever was typed, erased
// or refused on the way, on a terminal of a given width that wraps at its
// right edge the way xterm does, or on one endless row.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "keys.h"
#include "reply.h"

namespace {

constexpr size_t promptcols = 24;

bool cont(unsigned char c) { return (c & 0xc0) == 0x80; }

// The characters beyond ASCII that the keys stand for, and the columns
// each takes on a UTF-8 terminal: the model's own table, not wcwidth.
struct wide {
    const char *bytes;
    size_t cols;
};
const wide chars[] = {
    {"\xc3\xa9", 1}, {"\xe2\x82\xac", 1}, {"\xf0\x9f\x98\x80", 2}, {"\xe6\x97\xa5", 2}, {"\xcc\x81", 0}};

// Returns the columns the character s takes; every one takes one elsewhere.
size_t colsof(const std::string &s, bool utf8)
{
    if (!utf8) return 1;
    for (const wide &w : chars)
        if (s == w.bytes) return w.cols;
    return 1;
}

// A terminal's screen below the prompt's row, each cell holding the bytes
// of one character; "" is the second half of a wide one, or never written.
struct screen {
    size_t width;  // 0: one endless row
    bool utf8;
    std::vector<std::vector<std::string>> rows;
    size_t x = promptcols, y = 0;
    bool pending = false;  // just past the right edge: the next character wraps

    std::string &cell(size_t r, size_t c)
    {
        if (rows.size() <= r) rows.resize(r + 1);
        if (rows[r].size() <= c) rows[r].resize(c + 1);
        return rows[r][c];
    }

    // Returns the cell, or "" where nothing was ever written.
    std::string at(size_t r, size_t c) const
    {
        return r < rows.size() && c < rows[r].size() ? rows[r][c] : "";
    }

    bool inprompt() const { return y == 0 && x < promptcols; }

    void draw(const std::string &ch)
    {
        size_t w = colsof(ch, utf8);
        if (w == 0) {
            // A mark sits on the cell before the cursor, the row above's
            // last from the start of a row.
            size_t r = y;
            size_t c = x;
            if (!pending && c == 0) {
                if (r == 0 || width == 0) abort();
                r--;
                c = width;
            }
            if (!pending) c--;
            // The second half of a wide character takes it for the first.
            if (c > 0 && cell(r, c).empty() && colsof(cell(r, c - 1), utf8) == 2) c--;
            if (r == 0 && c < promptcols) abort();  // a mark on the prompt
            cell(r, c) += ch;
            return;
        }
        if (pending || (width > 0 && w == 2 && x == width - 1)) {
            x = 0;
            y++;
            pending = false;
        }
        cell(y, x) = ch;
        if (w == 2) cell(y, x + 1) = "";
        x += w;
        if (width > 0 && x == width) {
            x = width - 1;
            pending = true;
        }
    }

    // Returns the number at p, moving p past its digits.
    static size_t num(const char *&p)
    {
        size_t v = 0;
        while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<size_t>(*p++ - '0');
        return v;
    }

    void play(const char *echo, size_t n)
    {
        std::string all(echo, n);
        const char *p = all.c_str();
        const char *end = p + n;
        while (p < end) {
            auto c = static_cast<unsigned char>(*p);
            if (c == '\b') {
                // xterm: from past the edge, back from the last column.
                pending = false;
                if (x > 0) x--;
                if (inprompt()) abort();  // back over the prompt
                p++;
            } else if (c == '\r') {
                x = 0;
                pending = false;
                p++;
            } else if (c == 0x1b) {
                if (width == 0 || p[1] != '[') abort();
                p += 2;
                size_t k = num(p);
                char f = *p++;
                if (f == 'A') {
                    if (k == 0 || k > y) abort();
                    y -= k;
                } else if (f == 'C') {
                    if (k == 0) abort();  // most terminals take 0 for 1
                    x = std::min(x + k, width - 1);
                } else if (f == 'J' && k == 0) {
                    if (inprompt()) abort();
                    for (size_t r = y; r < rows.size(); r++)
                        for (size_t col = r == y ? x : 0; col < rows[r].size(); col++) rows[r][col].clear();
                } else {
                    abort();
                }
                pending = false;
            } else if (c == '\a' || c == '\n') {
                p++;
            } else if (c < 0x20 || c == 0x7f || cont(c)) {
                abort();  // a control character the terminal would act on, or a stray byte
            } else {
                size_t b = 1;
                while (p + b < end && cont(static_cast<unsigned char>(p[b]))) b++;
                draw(std::string(p, b));
                p += b;
            }
        }
    }

    // True when the screen shows the reply of t from the prompt's end, as
    // drawn on a clean screen, and nothing after it, with the cursor at
    // its end.
    bool shows(const recgen::typing &t)
    {
        screen want{width, utf8, {}};
        for (size_t k = 0, b = 0; k < t.len; k += b) {
            b = 1;
            while (k + b < t.len && cont(static_cast<unsigned char>(t.line[k + b]))) b++;
            std::string ch(t.line + k, b);
            if (ch == "\t") {
                size_t col = want.pending ? width : want.x;
                size_t stop = col + 8 - col % 8;
                if (width > 0) stop = std::min(stop, width);
                if (want.pending) stop = 8;
                for (size_t s = want.pending ? 0 : col; s < stop; s++) want.draw(" ");
            } else {
                // A wide character that does not fit: blanks to the edge first.
                if (width > 0 && colsof(ch, utf8) == 2 && !want.pending && want.x == width - 1)
                    want.draw(" ");
                want.draw(ch);
            }
        }
        bool here = (x == want.x && y == want.y && pending == want.pending) ||
                    (want.pending && !pending && x == 0 && y == want.y + 1) ||
                    (pending && !want.pending && want.x == 0 && y + 1 == want.y);
        if (!here) return false;
        size_t nrows = std::max(rows.size(), want.rows.size());
        for (size_t r = 0; r < nrows; r++) {
            size_t ncols = std::max(r < rows.size() ? rows[r].size() : 0,
                                    r < want.rows.size() ? want.rows[r].size() : 0);
            for (size_t col = r == 0 ? promptcols : 0; col < ncols; col++) {
                std::string got = at(r, col);
                std::string exp = want.at(r, col);
                bool blank = got.empty() || got == " ";
                if (got != exp && !(blank && (exp.empty() || exp == " "))) return false;
            }
        }
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    // The first byte sets the terminal: UTF-8 or not, and its width (none,
    // or 25 to 64 columns after a 24-column prompt).
    recgen::typing t;
    t.col = promptcols;
    t.utf8 = (data[0] & 1) != 0;
    t.width = (data[0] & 2) != 0 ? 25 + (data[0] >> 2) % 40 : 0;
    screen s{t.width, t.utf8, {}};
    // A terminal sends whole UTF-8 characters: bytes from 0x80 on stand for
    // one of the table's. Bytes from 0xfc on are sent as they are; the
    // screen is not checked after one, since terminals show such bytes each
    // their own way.
    bool checked = true;
    for (size_t k = 1; k < size; k++) {
        std::string keys(1, static_cast<char>(data[k]));
        if (data[k] >= 0x80 && data[k] < 0xfc) keys = chars[data[k] % std::size(chars)].bytes;
        checked = checked && data[k] < 0xfc;
        recgen::keyend end = recgen::keymore;
        for (char key : keys) {
            static char echo[recgen::echomax];
            size_t n = 0;
            end = recgen::takekey(&t, static_cast<unsigned char>(key), echo, &n);
            if (n > recgen::echomax || t.len > recgen::replymax + 1 || t.line[t.len] != '\0') abort();
            if (checked) s.play(echo, n);
        }
        if (end != recgen::keymore) break;
        if (checked && !s.shows(t)) abort();
    }
    return 0;
}
