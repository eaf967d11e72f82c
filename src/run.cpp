// The dialogue and the run, in outline: ask, open, ask, seed, write, close.
// This is the only place that reports failures and decides the exit status;
// a signal that ends recgen ends it by that signal (see signals.h).
#include "run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ask.h"
#include "edit.h"
#include "lanes.h"
#include "line.h"
#include "nowait.h"
#include "output.h"
#include "progress.h"
#include "rand.h"
#include "reply.h"
#include "signals.h"
#include "status.h"
#include "tty.h"

namespace recgen {

namespace {

// Set by SIGINT, SIGTERM, SIGHUP or SIGQUIT during the record loop: the
// signal to end by once the chunk being written is out.
std::atomic<int> stopsig;
static_assert(std::atomic<int>::is_always_lock_free, "stopsig is set in a signal handler");

// A second ending signal, whatever its kind: the records in flight are not
// waited for. The progress line goes first, so the shell's prompt that
// follows stands on a clean row.
void onagain(int sig)
{
    progquit();
    passon(sig);
}

void onstopsig(int sig)
{
    // A handler holds the ending signals back in its own thread only: a
    // second one can reach the other lane's thread before this handler has
    // put onagain in place, and it must not count as a first one too.
    int none = 0;
    if (!stopsig.compare_exchange_strong(none, sig)) {
        onagain(sig);
        return;
    }
    progstopping();
    for (int s : endsigs)
        if (!ignored(s)) setsig(s, onagain, 0);
}

// Lets an interrupt end the record loop between chunks, and a second one
// end recgen at once.
void catchstops()
{
    for (int sig : endsigs)
        if (!ignored(sig)) setsig(sig, onstopsig, 0);
}

void onstatus(int) { progstatus(); }

// RECGEN_THREADS=1 or 2 sets the threads that write the records; any
// other value, or none, leaves the choice to recgen.
int wantlanes()
{
    const char *v = getenv("RECGEN_THREADS");
    if (v == nullptr || (strcmp(v, "1") != 0 && strcmp(v, "2") != 0)) return 0;
    return v[0] - '0';
}

// Shows a failure message for the file; see plainprompt() on why a lost
// message is not checked further.
void sayfail(const char *what, const char *name)
{
    (void)fputs(what, stdout);
    (void)fputs(name, stdout);
    (void)fputs(")\n", stdout);
    (void)fflush(stdout);
}

}  // namespace

int run()
{
    int32_t nents = 1000;
    char name[replymax + 1];  // the file-name reply, kept for a late write failure
    char buf[replymax + 1];
    size_t len = 0;

    // With standard output closed, the record file would be opened as
    // descriptor 1 and the count prompt would land in it.
    for (int stdfd = STDIN_FILENO; stdfd <= STDERR_FILENO; stdfd++)
        if (fcntl(stdfd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != stdfd) return 1;
    // Before the status request is caught: its handler writes the way this
    // learns. It keeps no descriptor open that the file name could reach.
    nowaitopen();

    // A file-size limit or a vanished reader must end in a message, not a signal.
    setsig(SIGXFSZ, SIG_IGN);
    setsig(SIGPIPE, SIG_IGN);
    // kill -USR1 asks for a status line at any time, as it does of dd; its
    // default action would end the run.
    if (!ignored(SIGUSR1)) setsig(SIGUSR1, onstatus);

    replyend end = ask("Enter output file name: ", askname, name, &len);
    // A cut name or one holding a NUL would name some other file than the reply.
    int fd = -1;
    if (end != replylong && strlen(name) == len) {
        // A FIFO's open waits for its reader: keys typed meanwhile belong
        // to the count's prompt, not yet shown.
        holdkeys();
        fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        letkeys();
    }
    if (fd < 0) {
        sayfail("Can't open output file (", name);
        return 1;
    }
    nowaitshun(fd);

    char prompt[64];
    (void)snprintf(prompt, sizeof prompt, "Enter number of records (%d): ", nents);
    // End of input leaves the reply empty, and an empty reply keeps the offer.
    ask(prompt, askcount, buf, &len);
    if (len > 0) nents = parsecount(buf);

    // Modulo 2^32, so readings before 1970 and after 2106 still seed.
    srand(static_cast<uint32_t>(time(nullptr)));

    catchstops();
    progstart(fd, nents, filesize(nents));
    uint64_t whole = 0;
    lanes nlanes = lanecount(chunksin(nents, chunkrecs), wantlanes());
    lanework w{fd, nents, rstate(), nlanes, chunkrecs, &stopsig, progtick};
    int flags = nonblocking(fd);
    loopend how = writelanes(w, &whole);
    progend();
    // Some systems open /dev/fd/N as the caller's own file description:
    // the caller gets it back as it gave it.
    if (flags >= 0) (void)fcntl(fd, F_SETFL, flags);
    // Every early end leaves whole records: cut a regular file back to its
    // last whole line (a disk that filled or a size limit met mid-line).
    struct stat st {};
    if (how == loopfailed && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        (void)!ftruncate(fd, static_cast<off_t>(whole));  // the failure is reported below either way
    // A stop asked for before a write failed is what ended the run: Ctrl-C
    // reaches a reader in recgen's process group too, and the write then
    // fails because that reader has gone. The lanes are over, the second
    // thread joined, so a signal sent before the failure has been handled.
    if (how == loopfailed && stopsig.load() != 0) how = loopstopped;
    bool ok = how != loopfailed;
    if (close(fd) != 0 && how != loopstopped) ok = false;
    if (!ok) sayfail("Can't write output file (", name);
    if (how == loopstopped) {
        // End as the signal would have ended the run, so the shell sees it.
        int sig = stopsig.load();
        passon(sig);
        return 128 + sig;
    }
    return ok ? 0 : 1;
}

}  // namespace recgen
