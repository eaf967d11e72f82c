// Reply lines are taken a character at a time so that an over-long line can
// be cut without ever touching memory past the buffer.
#include "reply.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace recgen {

namespace {

// Adds c to the reply of *n characters in buf, dropping carriage returns.
// Returns false when c had no room left.
bool keep(char c, char *buf, size_t *n)
{
    if (c == '\r') return true;
    if (*n == replymax) return false;
    buf[(*n)++] = c;
    return true;
}

// Returns n, less the bytes of a UTF-8 character that the cut of an
// over-long reply left unfinished at its end, so that what is kept, and
// shown in a message, ends between characters.
size_t wholechars(const char *buf, size_t n)
{
    size_t k = n;
    while (k > 0 && n - k < 4 && (static_cast<unsigned char>(buf[k - 1]) & 0xc0) == 0x80) k--;
    if (k == 0) return n;
    auto lead = static_cast<unsigned char>(buf[k - 1]);
    size_t need = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    return n - (k - 1) < need ? k - 1 : n;
}

}  // namespace

replyend getreply(FILE *in, char *buf, size_t *len, bool *aftercr)
{
    size_t n = 0;
    bool any = false;
    bool cut = false;
    int c = getc(in);
    if (aftercr != nullptr && *aftercr && c == '\n') c = getc(in);
    for (; c != EOF && c != '\n'; c = getc(in)) {
        if (c == '\r' && aftercr != nullptr) break;
        any = true;
        if (!keep(static_cast<char>(c), buf, &n)) cut = true;
    }
    if (aftercr != nullptr) *aftercr = c == '\r';
    if (cut) n = wholechars(buf, n);
    buf[n] = '\0';
    *len = n;
    if (cut) return replylong;
    if (!any && c == EOF) return replyeof;
    return replyok;
}

replyend linereply(const char *line, char *buf, size_t *len)
{
    size_t n = 0;
    bool cut = false;
    for (const char *p = line; *p != '\0' && *p != '\n'; p++)
        if (!keep(*p, buf, &n)) cut = true;
    if (cut) n = wholechars(buf, n);
    buf[n] = '\0';
    *len = n;
    return cut ? replylong : replyok;
}

int32_t parsecount(const char *buf)
{
    const char *p = buf;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') p++;
    bool neg = *p == '-';
    if (*p == '+' || *p == '-') p++;
    uint32_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) v = v * 10 + static_cast<uint32_t>(*p - '0');
    if (neg) v = 0 - v;
    return static_cast<int32_t>(v);
}

}  // namespace recgen
