// Preloaded into recgen by a test: opens /dev/fd/N as a duplicate of
// descriptor N, sharing the caller's own file description, as some systems
// do (Linux opens a pipe there anew), so the test sees what recgen leaves
// on a description it was handed.
#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <cstdio>

namespace {

// Returns the duplicate of N for path "/dev/fd/N", or -2 for another path.
int samefd(const char *path, int flags)
{
    int n = -1;
    char extra = 0;
    if (sscanf(path, "/dev/fd/%d%c", &n, &extra) != 1 || n < 0) return -2;  // NOLINT(cert-err34-c)
    return fcntl(n, (flags & O_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
}

using openfn = int (*)(const char *, int, ...);

int pass(const char *name, const char *path, int flags, va_list ap)
{
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, mode_t) : 0;
    auto real = reinterpret_cast<openfn>(dlsym(RTLD_NEXT, name));
    return real(path, flags, mode);
}

}  // namespace

// The parameters carry glibc's names, as a definition must; they are
// reserved names elsewhere.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int open(const char *__file, int __oflag, ...)
{
    int fd = samefd(__file, __oflag);
    if (fd != -2) return fd;
    va_list ap;
    va_start(ap, __oflag);
    fd = pass("open", __file, __oflag, ap);
    va_end(ap);
    return fd;
}

extern "C" int open64(const char *__file, int __oflag, ...)
{
    int fd = samefd(__file, __oflag);
    if (fd != -2) return fd;
    va_list ap;
    va_start(ap, __oflag);
    fd = pass("open64", __file, __oflag, ap);
    va_end(ap);
    return fd;
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
