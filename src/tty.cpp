// Line editing comes from GNU readline when the build found it; without it,
// or away from a terminal, replies are read plainly.
#include "tty.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
        if (home != nullptr && strcmp(home, text) != 0) {
            size_t n = strlen(home);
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

// Once, after readline has read the person's inputrc: puts back what would
// break the reply rules.
void setupline()
{
    static bool done = false;
    if (done) return;
    done = true;
    rl_readline_name = "recgen";
    (void)rl_initialize();
    // A pasted line break must end the reply, as a typed or piped one does;
    // bracketed paste would put it into the line.
    (void)rl_variable_bind("enable-bracketed-paste", "off");
    (void)rl_bind_key('\n', rl_newline);
    (void)rl_bind_key('\r', rl_newline);
    (void)rl_variable_bind("expand-tilde", "on");
    rl_completer_word_break_characters = nobreaks;
}

replyend editline(const char *prompt, askkind kind, char *buf, size_t *len)
{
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

#endif

}  // namespace

replyend ask(const char *prompt, askkind kind, char *buf, size_t *len)
{
#ifdef RECGEN_READLINE
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return editline(prompt, kind, buf, len);
#else
    (void)kind;
#endif
    plainprompt(prompt);
    return getreply(stdin, buf, len);
}

}  // namespace recgen
