// Writes that never wait: what a full pipe, a closed descriptor and a file
// on standard error get from nowrite(), each in a child process, since
// nowaitopen() learns how to write them once a process.
#include "nowait.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <iterator>
#include <string>

#include "caselabel.h"

namespace {

// Runs put in a child with ten seconds to end, and returns what it
// returned (100 for 100 or more), or -1 for a child that was killed: by
// the alarm, where a write waited.
int inchild(const std::function<size_t()> &put)
{
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        _exit(static_cast<int>(std::min<size_t>(put(), 100)));
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return -2;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct pipecase {
    const char *label;
    bool ownfd;   // nowaitopen() is called, as recgen does where it can
    bool socket;  // a stream socket, as a service manager hands over, instead of a pipe
};

class FullPipe : public testing::TestWithParam<pipecase> {};

// Standard error is a pipe that nobody reads and that holds all it can: a
// line is dropped whole, at once, and counts as no byte written. The pipe
// blocks, as the one a shell hands over does. Without a descriptor of its
// own (a system with no /proc, or before nowaitopen()), poll() must find
// no room instead; a socket is asked not to wait by the write itself.
TEST_P(FullPipe, TakesNothing)
{
    bool ownfd = GetParam().ownfd;
    bool socket = GetParam().socket;
    int got = inchild([ownfd, socket] {
        int p[2];
        int made = socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, p) : pipe(p);
        if (made != 0 || fcntl(p[1], F_SETFL, O_NONBLOCK) != 0) return size_t{99};
        char block[4096] = {};
        while (write(p[1], block, sizeof block) > 0 || write(p[1], block, 1) > 0) {
        }
        if (errno != EAGAIN || fcntl(p[1], F_SETFL, 0) != 0) return size_t{98};
        if (dup2(p[1], STDERR_FILENO) < 0) return size_t{97};
        if (ownfd) recgen::nowaitopen();
        return recgen::nowrite(STDERR_FILENO, "1 records\n", 10);
    });
    EXPECT_EQ(got, 0) << "-1: the write waited; 100: a failed write counted as written";
}

INSTANTIATE_TEST_SUITE_P(NoWait, FullPipe,
                         testing::Values(pipecase{"OwnDescriptor", true, false},
                                         pipecase{"SharedDescriptor", false, false},
                                         pipecase{"Socket", true, true}),
                         bylabel());

// Standard output and error closed: the write fails, and counts as no
// byte written.
TEST(NoWait, AClosedDescriptorTakesNothing)
{
    int got = inchild([] {
        (void)close(STDOUT_FILENO);
        (void)close(STDERR_FILENO);
        recgen::nowaitopen();
        return recgen::nowrite(STDERR_FILENO, "x", 1);
    });
    EXPECT_EQ(got, 0);
}

// Standard error is a file, as `2>log` opens it: a status line goes after
// what the file already holds, not over it from the file's start.
TEST(NoWait, AFileKeepsWhatItHolds)
{
    std::filesystem::path f =
        std::filesystem::temp_directory_path() / ("nowait" + std::to_string(getpid()) + ".log");
    int got = inchild([&f] {
        int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0 || write(STDERR_FILENO, "before\n", 7) != 7)
            return size_t{99};
        recgen::nowaitopen();
        return recgen::nowrite(STDERR_FILENO, "1 records\n", 10);
    });
    EXPECT_EQ(got, 10);
    std::ifstream in(f, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "before\n1 records\n");
    std::filesystem::remove(f);
}

}  // namespace
