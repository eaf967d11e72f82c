// The status line is written from a signal handler, in whichever thread
// the request hits; at a prompt it is kept for the line editor instead.
#include "status.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nowait.h"
#include "progress.h"
#include "progtext.h"
#include "tty.h"

namespace recgen {

namespace {

// A status line asked for while a reply is typed at the terminal: set by
// the handler, which fills keptline only while kept is false, and read by
// the line editor in the same thread, which clears kept once it has written
// it; no lane runs yet.
std::atomic<bool> holding;
std::atomic<bool> kept;
char keptline[statusmax];
size_t keptlen;

}  // namespace

void progstatus()
{
    int saved = errno;
    int64_t done = 0;
    uint64_t bytes = 0;
    double secs = 0;
    progfigures(&done, &bytes, &secs);
    // A reply is being typed where the line would land: it waits for the
    // editor, which shows it below what was typed and draws that again.
    if (holding.load()) {
        if (!kept.load()) {
            keptlen = statusline(keptline, done, bytes, secs);
            kept.store(true);
        }
        errno = saved;
        return;
    }
    char line[2 + statusmax + progmaxcols + 1];
    char *p = line;
    // Where the progress line is on the screen, the status line starts at
    // the margin and covers the progress line wholly: a redraw from another
    // thread may come between its erase and this line.
    bool onscreen = false;
    size_t wide = progmakeroom(&onscreen);
    bool newrow = ttyonpromptrow();
    if (onscreen) *p++ = '\r';
    if (newrow) *p++ = '\n';
    p += statusline(p, done, bytes, secs) - 1;  // the line feed comes after the blanks
    for (auto k = static_cast<size_t>(p - line - 1); k < wide; k++) *p++ = ' ';
    *p++ = '\n';
    // Asked for, but no more than a courtesy: a line that standard error
    // cannot take at once is lost, or cut, and changes nothing else. Nor
    // does it stop a background run under stty tostop: the line was asked
    // for, and the terminal lets it through while SIGTTOU is held.
    sigset_t ttou;
    sigset_t was;
    (void)sigemptyset(&ttou);
    (void)sigaddset(&ttou, SIGTTOU);
    (void)pthread_sigmask(SIG_BLOCK, &ttou, &was);
    if (nowrite(STDERR_FILENO, line, static_cast<size_t>(p - line)) > 0 && newrow) ttyleftpromptrow();
    (void)pthread_sigmask(SIG_SETMASK, &was, nullptr);
    if (onscreen) progrowtaken();
    errno = saved;
}

void progholdstatus(bool on)
{
    holding.store(on);
    if (on || !kept.load()) return;
    // The reply is in, and the cursor on a row of its own.
    (void)nowrite(STDERR_FILENO, keptline, keptlen);
    kept.store(false);
}

bool progstatuswaits() { return kept.load(); }

bool progshowstatus()
{
    if (!kept.load()) return false;
    // A terminal set for reading keys may not add a carriage return to a
    // line feed.
    char line[2 + statusmax + 1];
    char *p = line;
    puttext(&p, "\r\n");
    std::memcpy(p, keptline, keptlen - 1);
    p += keptlen - 1;
    puttext(&p, "\r\n");
    kept.store(false);
    auto want = static_cast<size_t>(p - line);
    return nowrite(STDERR_FILENO, line, want) == want;
}

}  // namespace recgen
