// A build without line editing: every terminal is read plainly.
#include "edit.h"

namespace recgen {

const bool lineediting = false;

replyend editline(const char * /*prompt*/, askkind /*kind*/, char *buf, size_t *len, bool * /*aftercr*/)
{
    buf[0] = '\0';
    *len = 0;
    return replyeof;
}

}  // namespace recgen
