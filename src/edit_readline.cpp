// Line editing at a terminal with GNU readline: Tab completes paths the way
// a shell does, and the reply rules hold whatever the person's inputrc says.
#include <locale.h>
#include <readline/readline.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "edit.h"
#include "edit_complete.h"
#include "keys.h"
#include "reply.h"
#include "signals.h"
#include "status.h"
#include "tty.h"
#include "width.h"

namespace recgen {

namespace {

// The whole line is one path, blanks and all.
char nobreaks[] = "";

// Tells readline the window's width as the terminal's owner reads it.
void takewidth()
{
    int rows = 0;
    int cols = 0;
    rl_get_screen_size(&rows, &cols);
    size_t w = ttycols(STDOUT_FILENO, false);
    if (w > 0) rl_set_screen_size(rows, static_cast<int>(w));
}

// The window changed size: the terminal may have joined or split the
// reply's rows, so the line is drawn again from the prompt's row, never
// from a row above it, counted as keys.h counts for its own editor.
void redrawresized()
{
    int rows = 0;
    int cols = 0;
    rl_get_screen_size(&rows, &cols);
    typing t;
    t.col = strlen(rl_prompt != nullptr ? rl_prompt : "");
    t.width = cols > 0 ? static_cast<size_t>(cols) : 0;
    t.utf8 = MB_CUR_MAX > 1;
    t.len = std::min(static_cast<size_t>(rl_point), replymax + 1);
    memcpy(t.line, rl_line_buffer, t.len);
    takewidth();
    rl_get_screen_size(&rows, &cols);
    char echo[echomax];
    size_t n = 0;
    backtoprompt(&t, cols > 0 ? static_cast<size_t>(cols) : 0, echo, &n);
    (void)!fwrite(echo, 1, n, rl_outstream);
    (void)fflush(rl_outstream);
    rl_on_new_line();
    rl_redisplay();
}

// Called before each key is read, again whenever fg, a resize or a status
// request cuts the wait for it short, and by readline when a signal cut
// one of its own reads short: after fg, the prompt and what was typed so
// far are drawn again on the shell's new row, as wide as the window is
// now; after a status request, on the row below its line; after a resize,
// from the prompt's row. Not an rl_event_hook: with one set, the readline
// 8.2 of Debian 13 (upstream patches 8 to 13) moves the cursor a column for
// each byte of a UTF-8 character, and the line shown no longer matches the
// reply.
int redrawafterfg()
{
    if (!ttyforeground(STDIN_FILENO)) return 0;
    int events = ttyevents();
    bool again = (events & ttyresumed) != 0;
    if (progstatuswaits()) {
        // Below the whole reply, however far the cursor stands inside it.
        int at = rl_point;
        rl_point = rl_end;
        rl_redisplay();
        rl_point = at;
        if (progshowstatus())
            again = true;
        else
            rl_redisplay();
    }
    if (again) {
        takewidth();
        rl_on_new_line();
        rl_redisplay();
    } else if ((events & ttyresized) != 0) {
        redrawresized();
    }
    return 0;
}

// Takes out of the line any carriage return or line feed that a key put
// there (Ctrl-V Ctrl-M, Ctrl-V Ctrl-J): a reply cannot hold one, and the
// line shown must be the name opened. So must a character that joins
// others (see joiner()): terminals draw what it joins in different widths,
// and readline could not tell where the cursor stands after it.
void dropbreaks()
{
    bool any = false;
    for (int k = rl_end; k-- > 0;) {
        int b = rl_line_buffer[k] == '\r' || rl_line_buffer[k] == '\n' ? 1 : 0;
        if (b == 0 && MB_CUR_MAX > 1)
            b = static_cast<int>(joiner(rl_line_buffer + k, static_cast<size_t>(rl_end - k)));
        if (b == 0) continue;
        (void)rl_delete_text(k, k + b);
        if (rl_point > k) rl_point = std::max(k, rl_point - b);
        any = true;
    }
    if (!any) return;
    (void)rl_ding();
    rl_redisplay();
}

// Reads a key for readline once one is there, drawing again whatever fg or
// a status request asked for meanwhile, however late in the wait it came.
// Readline's own handlers (Ctrl-C, kill, Ctrl-Z, a resize) only note their
// signal: readline acts on it here, with the caller's mask, so that the
// signal it sends on reaches the handler before its own, and never waits
// for a key. All of them are let in only while the wait can be cut short.
int waitkey(FILE *in)
{
    dropbreaks();
    sigset_t open;
    holdredraws(true, &open);
    sigset_t held;
    (void)pthread_sigmask(SIG_BLOCK, nullptr, &held);
    for (int sig : endsigs) (void)sigaddset(&held, sig);
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH, SIGALRM}) (void)sigaddset(&held, sig);
    for (;;) {
        (void)pthread_sigmask(SIG_SETMASK, &open, nullptr);
        rl_check_signals();
        (void)pthread_sigmask(SIG_SETMASK, &held, nullptr);
        if (rl_pending_signal() != 0) continue;
        (void)redrawafterfg();
        if (keywaits(&open)) break;
    }
    holdredraws(false, &open);
    return rl_getc(in);
}

// The caller's record of a reply ended by a carriage return, for crlfgetc.
bool *crended;

// Reads a key for readline. A line feed that comes right after a carriage
// return is the rest of the same line end (a pasted CR LF), even when the
// carriage return ended the previous reply.
int crlfgetc(FILE *in)
{
    int c = waitkey(in);
    if (*crended && c == '\n') c = waitkey(in);
    *crended = c == '\r';
    return c;
}

// In the C locale readline takes each byte of a UTF-8 character for a
// character of its own, so Backspace after "é" would remove half of it while
// the screen shows it gone, and the file opened would not be the name shown.
// Bytes above 127 there are UTF-8 in practice, so where the environment
// names the C locale (or none), readline is given C.UTF-8 for its character
// type instead; it sets that from the environment as it starts.
void readutf8inc()
{
    const char *var = "LC_CTYPE";
    const char *v = nullptr;
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        v = getenv(name);
        if (v != nullptr && *v != '\0') {
            var = strcmp(name, "LC_ALL") == 0 ? name : "LC_CTYPE";
            break;
        }
        v = nullptr;
    }
    if (v != nullptr && strcmp(v, "C") != 0 && strcmp(v, "POSIX") != 0) return;
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8 == nullptr) return;
    freelocale(utf8);
    (void)setenv(var, "C.UTF-8", 1);
}

// The markers around a paste, where another program left the terminal's
// bracketed paste on: readline would take what comes between them into the
// line, line breaks and all; they are keys that do nothing instead.
int pastemark(int, int) { return 0; }

// Once, after readline has read the person's inputrc: puts back what would
// break the reply rules.
void setupline()
{
    static bool done = false;
    if (done) return;
    done = true;
    rl_readline_name = "recgen";
    // COLUMNS and LINES stay as the person set them: the progress line
    // reads COLUMNS when the terminal reports no width.
    rl_change_environment = 0;
    readutf8inc();
    (void)rl_initialize();
    // A pasted line break must end the reply, as a typed or piped one does;
    // bracketed paste would put it into the line.
    (void)rl_variable_bind("enable-bracketed-paste", "off");
    for (const char *map : {"emacs", "vi-insert", "vi-command"}) {
        auto *km = rl_get_keymap_by_name(map);
        if (km == nullptr) continue;
        (void)rl_bind_keyseq_in_map("\\e[200~", pastemark, km);
        (void)rl_bind_keyseq_in_map("\\e[201~", pastemark, km);
    }
    (void)rl_bind_key('\n', rl_newline);
    (void)rl_bind_key('\r', rl_newline);
    (void)rl_variable_bind("expand-tilde", "on");
    // Bytes with the eighth bit set are characters of the name in every
    // locale (UTF-8 typed in the C locale), never meta keys.
    (void)rl_variable_bind("input-meta", "on");
    (void)rl_variable_bind("output-meta", "on");
    (void)rl_variable_bind("convert-meta", "off");
    rl_completer_word_break_characters = nobreaks;
    rl_ignore_some_completions_function = nobreakmatches;
    rl_getc_function = crlfgetc;
    rl_signal_event_hook = redrawafterfg;
    // A resize is drawn again from the prompt's row, here, not by readline,
    // which would climb the rows it counted before the terminal joined them.
    rl_catch_sigwinch = 0;
}

}  // namespace

const bool lineediting = true;

replyend editline(const char *prompt, askkind kind, char *buf, size_t *len, bool *aftercr)
{
    crended = aftercr;
    setupline();
    rl_attempted_completion_function = kind == askname ? completepath : completenothing;
    char *line = readline(prompt);
    if (line == nullptr) {
        buf[0] = '\0';
        *len = 0;
        return replyeof;
    }
    replyend end = linereply(line, buf, len);
    free(line);  // readline allocates the line with malloc
    return end;
}

}  // namespace recgen
