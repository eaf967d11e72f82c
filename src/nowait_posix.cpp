// Where no name opens standard error's pipe anew, a terminal still has one,
// its device's; nowrite() writes a pipe or FIFO only once poll() says there
// is room.
#include <unistd.h>

#include <cstddef>

#include "nowait.h"

namespace recgen {

bool nowaitname(int fd, char *path, size_t size) { return isatty(fd) != 0 && ttyname_r(fd, path, size) == 0; }

}  // namespace recgen
