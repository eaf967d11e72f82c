// writeall() carries a buffer through short writes and signals, so a chunk
// that has begun reaches the file whole unless the file refuses it; a signal
// that ends the run is acted on by the lanes, between chunks.
#include "output.h"

#include <unistd.h>

#include <cerrno>

namespace recgen {

size_t writeall(int fd, const char *p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    return done;
}

}  // namespace recgen
