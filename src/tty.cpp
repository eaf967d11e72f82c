// Line editing comes from GNU readline when the build found it. Without it a
// terminal is read plainly, its settings changed only so that a carriage
// return arrives as typed; away from a terminal, replies are read as lines.
#include "tty.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#ifdef RECGEN_READLINE
#include <readline/readline.h>
#endif

namespace recgen {

namespace {

// The conversation is best effort: a prompt that cannot be shown must not
// turn a written file into a failure.
void plainprompt(const char *prompt)
{
    (void)fputs(prompt, stdout);
    (void)fflush(stdout);
}

// A reply typed at a terminal ended with a carriage return, and the line
// feed of a CR LF may still come.
bool aftercr;

// Plain replies at a terminal. The terminal hands over a carriage return as
// it came, and one ends the line as a line feed does, so that a pasted CR LF
// is one line end rather than two. The settings are put back after each
// reply and whenever recgen stops or dies meanwhile.
termios cooked;                 // the settings found, put back after the reply
termios asread;                 // the settings while the reply is read
volatile sig_atomic_t changed;  // asread is in force
const char *volatile asking;    // the prompt shown, drawn again after fg

void setsig(int sig, void (*fn)(int))
{
    struct sigaction sa {};
    sa.sa_handler = fn;
    sa.sa_flags = SA_RESTART;
    (void)sigaction(sig, &sa, nullptr);
}

void putback()
{
    if (changed) (void)tcsetattr(STDIN_FILENO, TCSANOW, &cooked);
    changed = 0;
}

// Puts the settings back, then lets the signal end recgen, or stop it on
// Ctrl-Z, as it would have: the shell gets its settings back either way.
void onleave(int sig)
{
    int saved = errno;
    putback();
    setsig(sig, SIG_DFL);
    (void)raise(sig);  // blocked in here: delivered as this returns
    errno = saved;
}

// fg: the settings again, and the prompt on the shell's new row (the
// terminal dropped what was typed when Ctrl-Z came). After bg nothing is
// touched: a background job that changed the settings would be stopped.
void oncont(int)
{
    int saved = errno;
    setsig(SIGTSTP, onleave);
    if (tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        if (tcsetattr(STDIN_FILENO, TCSANOW, &asread) == 0) changed = 1;
        const char *p = asking;
        if (p != nullptr) (void)!write(STDOUT_FILENO, p, strlen(p));
    }
    errno = saved;
}

// Catches the signals that could leave the terminal changed, or with
// catching false lets them go again. One that was ignored at the start
// stays ignored.
void catchwhilereading(bool catching)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        setsig(sig, catching ? onleave : SIG_DFL);
    }
    setsig(SIGCONT, catching ? oncont : SIG_DFL);
}

// True when a line feed is already waiting to be read; takes it if so.
bool takewaitinglf()
{
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return false;
    int c = getc(stdin);  // a whole line is waiting, so this does not block
    if (c == '\n') return true;
    if (c != EOF) (void)ungetc(c, stdin);
    return false;
}

replyend plainterm(const char *prompt, askkind kind, char *buf, size_t *len)
{
    // Unbuffered, so what the terminal still holds can be seen with poll.
    static bool once = setvbuf(stdin, nullptr, _IONBF, 0) == 0;
    (void)once;
    if (tcgetattr(STDIN_FILENO, &cooked) == 0) {
        asread = cooked;
        asread.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
        asread.c_cc[VEOL] = '\r';
        // A carriage return is echoed as itself, not as ^M; the line feed
        // that moves the cursor on is written below.
        asread.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
        // The prompt is drawn again only where it is drawn at all.
        asking = isatty(STDOUT_FILENO) ? prompt : nullptr;
        catchwhilereading(true);
        if (tcsetattr(STDIN_FILENO, TCSANOW, &asread) == 0) changed = 1;
    }
    plainprompt(prompt);
    replyend end = getreply(stdin, buf, len, &aftercr);
    // A line feed already waiting ends the name's CR LF. After the count
    // nothing is taken: what waits then is the shell's.
    if (aftercr && kind == askname && takewaitinglf()) aftercr = false;
    putback();
    catchwhilereading(false);
    // The echoed carriage return left the cursor on the reply's row.
    if (aftercr && asking != nullptr && (cooked.c_lflag & ECHO) != 0) plainprompt("\n");
    asking = nullptr;
    return end;
}

#ifdef RECGEN_READLINE

// The whole line is one path, blanks and all.
char nobreaks[] = "";

// Returns [text, NULL] as readline wants a single match: malloc'd throughout.
char **onematch(char *text)
{
    auto **m = static_cast<char **>(malloc(2 * sizeof(char *)));
    if (m == nullptr) {
        free(text);
        return nullptr;
    }
    m[0] = text;
    m[1] = nullptr;
    return m;
}

char **completepath(const char *text, int, int)
{
    // A file name completes with nothing after it, so it opens exactly as
    // shown; a folder still gets its "/".
    rl_completion_append_character = '\0';
    // A name is opened as typed, and a "~" in it is only a character: what
    // Tab puts in the line must be the expanded name that will be opened.
    if (text[0] == '~' && strchr(text, '/') == nullptr) {
        char *home = tilde_expand(text);
        if (home != nullptr && home[0] == '\0') {
            // An empty HOME names no folder: the ~ stays as typed.
            free(home);
            rl_attempted_completion_over = 1;
            return nullptr;
        }
        if (home != nullptr && strcmp(home, text) != 0) {
            // A folder, its slash once: HOME=/ gives "/", not "//".
            size_t n = strlen(home);
            if (n > 0 && home[n - 1] == '/') return onematch(home);
            auto *dir = static_cast<char *>(realloc(home, n + 2));
            if (dir == nullptr) {
                free(home);
                return nullptr;
            }
            memcpy(dir + n, "/", 2);
            return onematch(dir);
        }
        free(home);
        char **users = rl_completion_matches(text, rl_username_completion_function);
        if (users != nullptr && users[1] == nullptr) {
            char *dir = tilde_expand(users[0]);
            free(users[0]);
            users[0] = dir;
        }
        return users;
    }
    return rl_completion_matches(text, rl_filename_completion_function);
}

char **completenothing(const char *, int, int)
{
    rl_attempted_completion_over = 1;
    return nullptr;
}

// Set by SIGCONT while a reply is edited: the job was stopped and the shell
// has written over the line.
volatile sig_atomic_t edresumed;

void oneditcont(int) { edresumed = 1; }

// Called by readline when a signal cut a read short, and ten times a second
// while it waits for a key (the stop may have been taken between two reads):
// after fg, the prompt and what was typed so far are drawn again on the
// shell's new row.
int redrawafterfg()
{
    if (edresumed && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        edresumed = 0;
        rl_on_new_line();
        rl_redisplay();
    }
    return 0;
}

// Reads a key for readline. A line feed that comes right after a carriage
// return is the rest of the same line end (a pasted CR LF), even when the
// carriage return ended the previous reply.
int crlfgetc(FILE *in)
{
    int c = rl_getc(in);
    if (aftercr && c == '\n') c = rl_getc(in);
    aftercr = c == '\r';
    return c;
}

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
    (void)rl_initialize();
    // A pasted line break must end the reply, as a typed or piped one does;
    // bracketed paste would put it into the line.
    (void)rl_variable_bind("enable-bracketed-paste", "off");
    (void)rl_bind_key('\n', rl_newline);
    (void)rl_bind_key('\r', rl_newline);
    (void)rl_variable_bind("expand-tilde", "on");
    // Bytes with the eighth bit set are characters of the name in every
    // locale (UTF-8 typed in the C locale), never meta keys.
    (void)rl_variable_bind("input-meta", "on");
    (void)rl_variable_bind("output-meta", "on");
    (void)rl_variable_bind("convert-meta", "off");
    rl_completer_word_break_characters = nobreaks;
    rl_getc_function = crlfgetc;
    rl_signal_event_hook = redrawafterfg;
    rl_event_hook = redrawafterfg;
}

replyend editline(const char *prompt, askkind kind, char *buf, size_t *len)
{
    setupline();
    rl_attempted_completion_function = kind == askname ? completepath : completenothing;
    struct sigaction cont {};
    struct sigaction was {};
    cont.sa_handler = oneditcont;
    (void)sigaction(SIGCONT, &cont, &was);  // no SA_RESTART: readline must see the read cut short
    char *line = readline(prompt);
    (void)sigaction(SIGCONT, &was, nullptr);
    if (line == nullptr) {
        buf[0] = '\0';
        *len = 0;
        return replyeof;
    }
    replyend end = linereply(line, buf, len);
    free(line);  // readline allocates the line with malloc
    return end;
}

#endif

}  // namespace

replyend ask(const char *prompt, askkind kind, char *buf, size_t *len)
{
#ifdef RECGEN_READLINE
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return editline(prompt, kind, buf, len);
#endif
    if (isatty(STDIN_FILENO)) return plainterm(prompt, kind, buf, len);
    plainprompt(prompt);
    return getreply(stdin, buf, len);
}

}  // namespace recgen
