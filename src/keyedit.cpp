// The effects of the key-by-key editor: reading, writing the echo, and
// drawing again when the terminal's owner says so. What each key does to
// the reply and the screen is keys.cpp's.
#include "keyedit.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "keys.h"
#include "reply.h"
#include "status.h"
#include "tty.h"

namespace recgen {

namespace {

// Returns the terminal's columns where erasing may move the cursor up a
// row, else 0.
size_t rowwidth()
{
    size_t w = ttycols(STDOUT_FILENO, false);
    return ttyansi() && w >= 2 ? w : 0;
}

// The conversation is best effort: a reply that cannot be echoed must not
// turn a written file into a failure.
void show(const char *s, size_t n) { (void)!write(STDOUT_FILENO, s, n); }

// Draws the prompt and the reply again after what events says happened;
// a status line asked for meanwhile goes above them.
void drawafter(int events, typing *t, const char *prompt, char *echo)
{
    bool again = (events & ttyresumed) != 0;
    if (progstatuswaits() && progshowstatus()) again = true;
    size_t n = 0;
    if (!again && (events & ttyresized) != 0) {
        // The terminal may have joined or split the reply's rows: it is
        // drawn again from the prompt's row, as wide as the window is now.
        size_t width = rowwidth();
        if (width == t->width) return;
        backtoprompt(t, width, echo, &n);
        show(echo, n);
        again = true;
    }
    if (!again) return;
    // After fg, on a row of the shell's, as wide as the window is now.
    t->width = rowwidth();
    show(prompt, strlen(prompt));
    drawagain(t, echo, &n);
    show(echo, n);
}

}  // namespace

replyend readkeys(const char *prompt, char *buf, size_t *len, bool *aftercr)
{
    const termios &f = ttyfound();
    typing t;
    t.col = strlen(prompt);
    t.width = rowwidth();
    t.utf8 = ttyutf8();
    t.erase = f.c_cc[VERASE];
    t.kill = f.c_cc[VKILL];
    t.werase = f.c_cc[VWERASE];
    t.eof = f.c_cc[VEOF];
    t.skiplf = *aftercr;
    char echo[echomax];
    sigset_t open;
    holdredraws(true, &open);
    replyend end = replyok;
    for (;;) {
        if (ttyforeground(STDIN_FILENO)) drawafter(ttyevents(), &t, prompt, echo);
        if (!keywaits(&open)) continue;
        unsigned char c = 0;
        auto r = read(STDIN_FILENO, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        // The terminal hung up, or will not be read: the end of input.
        if (r <= 0) {
            *aftercr = false;
            end = t.len == 0 ? replyeof : linereply(t.line, buf, len);
            break;
        }
        size_t n = 0;
        keyend k = takekey(&t, c, echo, &n);
        if (n > 0) show(echo, n);
        if (k == keyeof) {
            *aftercr = false;
            end = replyeof;
            break;
        }
        if (k == keyline) {
            *aftercr = t.endcr;
            end = linereply(t.line, buf, len);
            break;
        }
    }
    holdredraws(false, &open);
    if (end == replyeof) {
        buf[0] = '\0';
        *len = 0;
    }
    return end;
}

}  // namespace recgen
