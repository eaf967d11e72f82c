// Linux opens /proc/self/fd/N as a new open file on the same pipe, FIFO or
// terminal, so that setting it not to block changes nothing for the shell or
// the other programs of a pipeline that share standard error.
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>

#include "nowait.h"

namespace recgen {

bool nowaitname(int fd, char *path, size_t size)
{
    struct stat st {};
    // A regular file would be opened anew at its start, over what it holds;
    // its writes never wait for a reader anyway.
    if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return false;
    int len = snprintf(path, size, "/proc/self/fd/%d", fd);
    return len > 0 && static_cast<size_t>(len) < size;
}

}  // namespace recgen
