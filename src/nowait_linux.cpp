// Linux opens /proc/self/fd/N as a new open file on the same pipe, FIFO or
// terminal, so that setting it not to block changes nothing for the shell or
// the other programs of a pipeline that share standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "nowait.h"

namespace recgen {

int nowaitdup(int fd)
{
    struct stat st {};
    // A regular file would be opened anew at its start, over what it holds;
    // its writes never wait for a reader anyway.
    if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return -1;
    char path[32];
    (void)snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int dup = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (dup < 0) return -1;
    struct stat got {};
    if (fstat(dup, &got) != 0 || got.st_dev != st.st_dev || got.st_ino != st.st_ino) {
        (void)close(dup);
        return -1;
    }
    return dup;
}

}  // namespace recgen
