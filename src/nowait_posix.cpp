// Where no new open file can be had on standard error's pipe or terminal,
// nowrite() writes only once poll() says there is room.
#include "nowait.h"

namespace recgen {

int nowaitdup(int /*fd*/) { return -1; }

}  // namespace recgen
