// Every figure is laid out by hand, digit by digit: the status line is
// written from a signal handler, where no formatting function of the C
// library may run.
#include "progtext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace recgen {

void putnum(char **p, uint64_t n)
{
    char b[24];
    int k = 0;
    do {
        b[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (k > 0) *(*p)++ = b[--k];
}

void puttext(char **p, const char *s)
{
    while (*s != '\0') *(*p)++ = *s++;
}

void putclock(char **p, uint64_t secs)
{
    putnum(p, secs / 3600);
    *(*p)++ = ':';
    *(*p)++ = static_cast<char>('0' + secs / 600 % 6);
    *(*p)++ = static_cast<char>('0' + secs / 60 % 10);
    *(*p)++ = ':';
    *(*p)++ = static_cast<char>('0' + secs % 60 / 10);
    *(*p)++ = static_cast<char>('0' + secs % 10);
}

namespace {

// Returns x, never negative, rounded to the nearest whole number, halves
// up. By hand: the C library's rounding is not among the calls a signal
// handler may make.
uint64_t nearest(double x)
{
    auto n = static_cast<uint64_t>(x);
    return x - static_cast<double>(n) >= 0.5 ? n + 1 : n;
}

}  // namespace

void putsize(char **p, double x)
{
    const char *units[] = {"B", "kB", "MB", "GB", "TB"};
    int u = 0;
    while (x >= 999.95 && u < 4) {
        x /= 1000;
        u++;
    }
    if (u == 0) {
        putnum(p, nearest(x));
    } else {
        uint64_t tenths = nearest(x * 10);
        putnum(p, tenths / 10);
        *(*p)++ = '.';
        putnum(p, tenths % 10);
    }
    *(*p)++ = ' ';
    puttext(p, units[u]);
}

size_t statusline(char *out, int64_t done, uint64_t bytes, double secs)
{
    secs = std::max(secs, 0.0);
    char *p = out;
    putnum(&p, static_cast<uint64_t>(std::max<int64_t>(done, 0)));
    puttext(&p, " records, ");
    putnum(&p, bytes);
    puttext(&p, " bytes (");
    putsize(&p, static_cast<double>(bytes));
    puttext(&p, ") in ");
    putclock(&p, static_cast<uint64_t>(secs));
    puttext(&p, ", ");
    putsize(&p, secs > 0 ? static_cast<double>(bytes) / secs : 0);
    puttext(&p, "/s\n");
    return static_cast<size_t>(p - out);
}

double nextrate(double rate, double moved, double dt)
{
    if (dt <= 0) return rate;
    double now = std::max(moved, 0.0) / dt;
    if (rate <= 0) return now;
    // Weighed by time, not by update: ticks come with each chunk, or four
    // times a second behind a slow reader, and either way the estimate must
    // move alike.
    return rate + (now - rate) * -std::expm1(-dt / ratetau);
}

size_t progline(char *out, size_t cap, size_t cols, int64_t done, int64_t total, uint64_t bytes,
                uint64_t totalbytes, double secs, double recent)
{
    double pct = total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
    double rate = secs > 0 ? static_cast<double>(bytes) / secs : 0;  // bytes per second
    double by = recent > 0 ? recent : rate;
    long left = by > 0 ? std::lround(static_cast<double>(totalbytes - bytes) / by) : 0;

    // In order of display; the last ones drop out first when space is short.
    char fields[5][48];
    (void)snprintf(fields[0], sizeof fields[0], "%lld/%lld records", static_cast<long long>(done),
                   static_cast<long long>(total));
    (void)snprintf(fields[1], sizeof fields[1], "%.1f%%", pct);
    char *size = fields[2];
    putsize(&size, static_cast<double>(bytes));
    *size = '\0';
    char *speed = fields[3];
    putsize(&speed, rate);
    puttext(&speed, "/s");
    *speed = '\0';
    char *until = fields[4];
    putclock(&until, static_cast<uint64_t>(left));
    puttext(&until, " left");
    *until = '\0';

    // As many whole fields as fit. Where not even the count fits, the
    // percentage alone; where that does not fit either, nothing: a number
    // cut short would show a wrong one.
    size_t first = 0;
    size_t keep = 5;
    for (;; keep--) {
        size_t need = 2 * (keep - 1);
        for (size_t k = 0; k < keep; k++) need += std::strlen(fields[k]);
        if (need <= cols || keep == 1) break;
    }
    if (std::strlen(fields[0]) > cols) {
        first = 1;
        keep = std::strlen(fields[1]) <= cols ? 2 : 1;
    }
    char text[sizeof fields];
    size_t len = 0;
    for (size_t k = first; k < keep; k++) {
        int n = snprintf(text + len, sizeof text - len, "%s%s", k > first ? "  " : "", fields[k]);
        if (n > 0) len += static_cast<size_t>(n);
    }

    len = std::min(len, cap - 1);
    std::memcpy(out, text, len);
    out[len] = '\0';
    return len;
}

size_t stopline(char *out, size_t cap, size_t cols)
{
    // Each shorter form keeps what matters most: that a stop is under way,
    // then how to hurry it.
    const char *forms[] = {"stopping after the records in flight; Ctrl-C again to stop now",
                           "stopping; Ctrl-C again to stop now", "stopping"};
    const char *text = "";
    for (const char *f : forms)
        if (std::strlen(f) <= cols) {
            text = f;
            break;
        }
    size_t len = std::min(std::strlen(text), cap - 1);
    std::memcpy(out, text, len);
    out[len] = '\0';
    return len;
}

}  // namespace recgen
