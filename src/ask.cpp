// Chooses how each reply is read: by the line editor, by keys.h's editor
// (which echoes the keys itself) where a person types at a terminal without
// one, by the terminal's own line mode where the prompt is not on it, or
// as plain lines away from a terminal.
#include "ask.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "edit.h"
#include "keyedit.h"
#include "reply.h"
#include "status.h"
#include "tty.h"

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

// Plain replies at a terminal. The terminal hands over a carriage return as
// it came, and one ends the line as a line feed does, so that a pasted CR LF
// is one line end rather than two.
replyend plainterm(const char *prompt, askkind kind, char *buf, size_t *len)
{
    // Unbuffered, so what the terminal still holds can be seen with poll.
    static bool once = setvbuf(stdin, nullptr, _IONBF, 0) == 0;
    (void)once;
    // The prompt is drawn again only where it is drawn at all, and the keys
    // are echoed by recgen only where the prompt is.
    bool shown = isatty(STDOUT_FILENO) != 0;
    ttymode m = ttyset(shown ? ttykeys : ttylines, shown ? prompt : nullptr);
    plainprompt(prompt);
    replyend end = replyeof;
    if (m == ttykeys) {
        // A status line asked for meanwhile waits for the reader, which
        // shows it below the reply and draws the reply again.
        progholdstatus(isatty(STDERR_FILENO) != 0);
        end = readkeys(prompt, buf, len, &aftercr);
        progholdstatus(false);
    } else {
        end = getreply(stdin, buf, len, &aftercr);
    }
    // A line feed already waiting ends the name's CR LF. After the count
    // nothing is taken: what waits then is the shell's.
    if (m != ttykeys && aftercr && kind == askname && takewaitinglf()) aftercr = false;
    bool echoed = (ttyfound().c_lflag & ECHO) != 0;
    ttyputback();
    // The echoed carriage return left the cursor on the reply's row.
    if (m == ttylines && aftercr && shown && echoed) plainprompt("\n");
    return end;
}

}  // namespace

replyend ask(const char *prompt, askkind kind, char *buf, size_t *len)
{
    if (lineediting && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        progholdstatus(isatty(STDERR_FILENO) != 0);
        (void)ttyset(ttyedit, prompt);
        replyend end = editline(prompt, kind, buf, len, &aftercr);
        ttyputback();
        progholdstatus(false);
        return end;
    }
    if (isatty(STDIN_FILENO)) return plainterm(prompt, kind, buf, len);
    plainprompt(prompt);
    ttypromptrow();
    return getreply(stdin, buf, len);
}

}  // namespace recgen
