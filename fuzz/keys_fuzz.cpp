// Feeds arbitrary keys to the key-by-key reply reader and plays what it
// echoes on a model screen row: after every key the row must show exactly
// the reply taken, with the cursor at its end, whatever was typed, erased
// or refused on the way.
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

// One row of a terminal, each cell holding the bytes of one character.
struct row {
    std::vector<std::string> cells = std::vector<std::string>(promptcols + 8 * (recgen::replymax + 2) + 8);
    size_t cursor = promptcols;
    size_t used = promptcols;  // cells beyond were never written

    void play(const char *echo, size_t n)
    {
        for (size_t k = 0; k < n; k++) {
            auto c = static_cast<unsigned char>(echo[k]);
            if (c == '\b') {
                if (cursor == promptcols) abort();  // back over the prompt
                cursor--;
            } else if (c == '\t') {
                cursor += 8 - cursor % 8;
            } else if (c == '\a' || c == '\n') {
            } else if (cont(c)) {
                if (cursor == promptcols) abort();
                cells[cursor - 1] += static_cast<char>(c);
            } else if (c < 0x20 || c == 0x7f) {
                abort();  // a control character the terminal would act on
            } else {
                cells.at(cursor++) = std::string(1, static_cast<char>(c));
                used = std::max(used, cursor);
            }
        }
    }

    // What the reply shows when drawn on a clean row: tabs as blanks.
    static std::vector<std::string> drawn(const recgen::typing &t)
    {
        std::vector<std::string> want;
        for (size_t k = 0; k < t.len; k++) {
            auto c = static_cast<unsigned char>(t.line[k]);
            if (c == '\t') {
                do {
                    want.emplace_back(" ");
                } while ((promptcols + want.size()) % 8 != 0);
            } else if (cont(c) && !want.empty()) {
                want.back() += static_cast<char>(c);
            } else {
                want.emplace_back(1, static_cast<char>(c));
            }
        }
        return want;
    }

    bool shows(const recgen::typing &t) const
    {
        std::vector<std::string> want = drawn(t);
        if (cursor != promptcols + want.size()) return false;
        for (size_t k = 0; k < used - promptcols; k++) {
            const std::string &got = cells[promptcols + k];
            bool blank = got.empty() || got == " ";
            if (k < want.size() ? got != want[k] && !(blank && want[k] == " ") : !blank) return false;
        }
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A terminal sends whole UTF-8 characters: bytes from 0x80 on stand for
    // one of these, of two, three and four bytes. Bytes from 0xfc on are sent
    // as they are; the row is not checked after one, since terminals show
    // such bytes each their own way.
    static const std::string chars[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    recgen::typing t;
    t.col = promptcols;
    row screen;
    bool checked = true;
    for (size_t k = 0; k < size; k++) {
        std::string keys(1, static_cast<char>(data[k]));
        if (data[k] >= 0x80 && data[k] < 0xfc) keys = chars[data[k] % 3];
        checked = checked && data[k] < 0xfc;
        recgen::keyend end = recgen::keymore;
        for (char key : keys) {
            static char echo[recgen::echomax];
            size_t n = 0;
            end = recgen::takekey(&t, static_cast<unsigned char>(key), echo, &n);
            if (n > recgen::echomax || t.len > recgen::replymax + 1 || t.line[t.len] != '\0') abort();
            if (checked) screen.play(echo, n);
        }
        if (end != recgen::keymore) break;
        if (checked && !screen.shows(t)) abort();
    }
    return 0;
}
