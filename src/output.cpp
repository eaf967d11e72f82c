// A signal that ends the run is acted on between buffers, so a buffer that
// has begun is always finished and the file keeps whole lines.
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
