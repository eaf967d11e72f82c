// Each write is tried once: a pipe whose reader has stopped, a terminal
// stopped with Ctrl-S, and a socket whose peer is slow all drop what does
// not fit, and none of them is waited for.
#include "nowait.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace recgen {

namespace {

// For standard output and standard error: the descriptor of their own that
// never blocks (-1: none), and whether the stream is a socket. Written once
// by nowaitopen(), before the handlers that read them are installed.
std::atomic<int> own[2] = {-1, -1};
std::atomic<bool> sock[2];
std::atomic<bool> opened;
// A look for room and the write that follows it are under way, in some
// thread or handler: another write in between could take the room, and
// this one would then wait. Set and cleared by nowrite() alone.
std::atomic<bool> looking;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read in a signal handler");

}  // namespace

void nowaitopen()
{
    if (opened.exchange(true)) return;
    for (int k = 0; k < 2; k++) {
        int fd = k + 1;
        struct stat st {};
        sock[k].store(fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode));
        own[k].store(nowaitdup(fd));
    }
}

size_t nowrite(int fd, const char *p, size_t n)
{
    int k = fd - 1;
    ssize_t w = -1;
    if ((k == 0 || k == 1) && own[k].load() >= 0) {
        w = write(own[k].load(), p, n);
    } else if ((k == 0 || k == 1) && sock[k].load()) {
        w = send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
        // A descriptor shared with others, and no way to ask this write
        // alone not to wait: it goes out only when there is room for some
        // of it, and only when no other write of ours can come between. A
        // regular file always has room.
        if (!looking.exchange(true)) {
            pollfd pf{fd, POLLOUT, 0};
            if (poll(&pf, 1, 0) == 1 && (pf.revents & POLLOUT) != 0) w = write(fd, p, n);
            looking.store(false);
        }
    }
    return w > 0 ? static_cast<size_t>(w) : 0;
}

}  // namespace recgen
