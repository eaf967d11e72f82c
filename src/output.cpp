// writeall() carries a buffer through short writes and signals, so a chunk
// that has begun reaches the file whole unless the file refuses it; a signal
// that ends the run is acted on by the lanes, between chunks.
#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace recgen {

namespace {

int64_t nowms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

}  // namespace

size_t writeall(int fd, const char *p, size_t n, const heldup *held)
{
    size_t done = 0;
    int64_t tellat = -1;  // when held->fn is next due; read from the clock at the first hold-up
    while (done < n) {
        ssize_t w = write(fd, p + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
        // The reader is behind. A write that is held up only briefly, as
        // most are behind a fast reader, tells nothing: the clock is read
        // only here, never per byte or per chunk.
        int wait = -1;
        if (held != nullptr) {
            int64_t t = nowms();
            if (tellat < 0) tellat = t + held->everyms;
            if (t >= tellat) {
                held->fn(done, held->arg);
                tellat = t + held->everyms;
            }
            wait = static_cast<int>(tellat - t);
        }
        pollfd pf{fd, POLLOUT, 0};
        if (poll(&pf, 1, wait) < 0 && errno != EINTR) break;
    }
    return done;
}

int nonblocking(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) != 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    return flags;
}

}  // namespace recgen
