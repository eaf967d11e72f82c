// Tab at the name's prompt: paths complete the way a shell completes them,
// except that the line always shows the name that will be opened.
#include "edit_complete.h"

#include <readline/readline.h>
#include <readline/tilde.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>

namespace recgen {

namespace {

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

}  // namespace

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

namespace {

bool linebreak(const char *s) { return strpbrk(s, "\r\n") != nullptr; }

}  // namespace

int nobreakmatches(char **matches)
{
    if (matches[1] == nullptr) {
        if (linebreak(matches[0])) {
            free(matches[0]);
            matches[0] = nullptr;
        }
        return 0;
    }
    size_t kept = 1;
    for (size_t k = 1; matches[k] != nullptr; k++)
        if (linebreak(matches[k]))
            free(matches[k]);
        else
            matches[kept++] = matches[k];
    matches[kept] = nullptr;
    if (kept == 1) {
        free(matches[0]);
        matches[0] = nullptr;
    }
    return 0;
}

char **completenothing(const char *, int, int)
{
    rl_attempted_completion_over = 1;
    return nullptr;
}

}  // namespace recgen
