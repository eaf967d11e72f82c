// Each write is tried once: a pipe whose reader has stopped, a terminal
// stopped with Ctrl-S, and a socket whose peer is slow all drop what does
// not fit, and none of them is waited for. The descriptor that never
// blocks is opened for each write and closed after it: one kept open from
// the start could be named by the reply for the record file (/dev/fd/3),
// and one closed while a handler in another thread writes through it could
// be the record file by then.
#include "nowait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace recgen {

namespace {

// How a stream is written without waiting.
enum how : int {
    unknown,  // nowaitopen() has not run: only when poll() finds room
    byname,   // through a descriptor of its own, opened by name for the write
    bysend,   // a socket, asked by the write itself not to wait
    plain,    // a regular file, whose writes wait for no reader
    bypoll,   // a pipe or FIFO with no name: only when poll() finds room
    never,    // closed, or a terminal or device with no name: poll() would
              // report room for one byte, and a whole line could then wait
};

// For standard output and standard error: how each is written, the file it
// is, and for byname the name that opens it. Written once by nowaitopen(),
// the kind last, before the handlers that read them are installed; the
// kind again, to never, by nowaitshun() before the records begin.
std::atomic<int> kind[2];
char name[2][128];
dev_t dev[2];
ino_t ino[2];
std::atomic<bool> opened;
// A look for room and the write that follows it are under way, in some
// thread or handler: another write in between could take the room, and
// this one would then wait. Set and cleared by nowrite() alone.
std::atomic<bool> looking;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read in a signal handler");

// Returns a descriptor that never blocks on the file standard output (k 0)
// or error (k 1) writes to, opened by its name, or -1.
int openanew(int k)
{
    int fd = open(name[k], O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || (fstat(fd, &st) == 0 && st.st_dev == dev[k] && st.st_ino == ino[k])) return fd;
    (void)close(fd);
    return -1;
}

// Returns how the stream on fd (standard output or error, k) is written;
// for byname, fills in its name and file.
how learn(int fd, int k)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) return never;
    dev[k] = st.st_dev;
    ino[k] = st.st_ino;
    if (S_ISSOCK(st.st_mode)) return bysend;
    if (S_ISREG(st.st_mode)) return plain;
    if (nowaitname(fd, name[k], sizeof name[k])) {
        int own = openanew(k);
        if (own >= 0) {
            (void)close(own);
            return byname;
        }
    }
    return S_ISFIFO(st.st_mode) ? bypoll : never;
}

// A descriptor shared with others, and no way to ask this write alone not
// to wait: it goes out only when there is room for some of it, and only
// when no other write of ours can come between. poll() reports room on a
// pipe or FIFO only where a line fits whole.
ssize_t withroom(int fd, const char *p, size_t n)
{
    ssize_t w = -1;
    if (!looking.exchange(true)) {
        pollfd pf{fd, POLLOUT, 0};
        if (poll(&pf, 1, 0) == 1 && (pf.revents & POLLOUT) != 0) w = write(fd, p, n);
        looking.store(false);
    }
    return w;
}

}  // namespace

void nowaitopen()
{
    if (opened.exchange(true)) return;
    for (int k = 0; k < 2; k++) kind[k].store(learn(k + 1, k));
}

void nowaitshun(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) return;
    for (int k = 0; k < 2; k++)
        if (kind[k].load() != never && st.st_dev == dev[k] && st.st_ino == ino[k]) kind[k].store(never);
}

size_t nowrite(int fd, const char *p, size_t n)
{
    int k = fd - 1;
    int h = k == 0 || k == 1 ? kind[k].load() : unknown;
    ssize_t w = -1;
    if (h == byname) {
        int own = openanew(k);
        if (own >= 0) {
            w = write(own, p, n);
            // The write's own result says what went out; the close of a
            // second descriptor on the same file loses nothing.
            (void)close(own);
        }
    } else if (h == bysend) {
        w = send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (h == plain) {
        w = write(fd, p, n);
    } else if (h == unknown || h == bypoll) {
        w = withroom(fd, p, n);
    }
    return w > 0 ? static_cast<size_t>(w) : 0;
}

}  // namespace recgen
