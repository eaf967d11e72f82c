// A buffer reaches the file whole even when a signal whose handler returns
// comes while write() waits: before any byte went out (EINTR) or after some
// did (a short count).
#include "output.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "caselabel.h"

namespace {

std::atomic<int> caught;

void oncatch(int) { caught++; }

// Returns true once thread tid is waiting inside write(), false after 10 s.
bool inwrite(pid_t tid)
{
    // The kernel's wait in a pipe write, whatever number the processor
    // gives write() (an emulator's host may number it otherwise).
    std::string at = "/proc/self/task/" + std::to_string(tid) + "/wchan";
    for (int k = 0; k < 10000; k++) {
        std::ifstream f(at);
        std::string line;
        std::getline(f, line);
        if (line.find("pipe_write") != std::string::npos) return true;  // anon_pipe_write on newer kernels
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct cutcase {
    const char *label;
    bool full;   // the pipe is full before the write, so no byte goes out before the signal
    size_t len;  // bytes to write
};

void PrintTo(const cutcase &c, std::ostream *os) { *os << c.label; }

class WriteAll : public testing::TestWithParam<cutcase> {};

TEST_P(WriteAll, GoesOnAfterASignalWhoseHandlerReturns)
{
    const cutcase &c = GetParam();
    struct sigaction sa {};
    sa.sa_handler = oncatch;  // no SA_RESTART: the write is cut short
    struct sigaction was {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &was), 0);
    caught = 0;

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string before;
    if (c.full) {
        (void)fcntl(fds[1], F_SETFL, O_NONBLOCK);
        char b[4096] = {};
        while (write(fds[1], b, sizeof b) == static_cast<ssize_t>(sizeof b)) before.append(sizeof b, '\0');
        (void)fcntl(fds[1], F_SETFL, 0);
    }
    std::string data(c.len, 'r');
    for (size_t k = 0; k < data.size(); k += 37) data[k] = static_cast<char>('a' + k % 26);

    // Signals the writer once it waits in write(), then reads everything.
    pid_t writer = static_cast<pid_t>(syscall(SYS_gettid));
    pthread_t self = pthread_self();
    std::string got;
    bool waited = false;
    std::thread reader([&] {
        waited = inwrite(writer);
        pthread_kill(self, SIGUSR1);
        while (caught == 0) std::this_thread::yield();
        char b[65536];
        for (ssize_t n; got.size() < before.size() + data.size() && (n = read(fds[0], b, sizeof b)) > 0;)
            got.append(b, static_cast<size_t>(n));
    });
    size_t wrote = recgen::writeall(fds[1], data.data(), data.size());
    close(fds[1]);  // the reader sees the end even when the write gave up
    reader.join();
    close(fds[0]);
    (void)sigaction(SIGUSR1, &was, nullptr);

    EXPECT_TRUE(waited) << "write() never waited";
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(wrote, data.size());
    EXPECT_TRUE(got == before + data) << "the bytes out differ from the bytes in";
}

INSTANTIATE_TEST_SUITE_P(Signals, WriteAll,
                         testing::Values(cutcase{"BeforeAnyByte", true, 100},
                                         cutcase{"PartWay", false, 1 << 20}),
                         bylabel());

TEST(WriteAll, ReportsWhatReachedAFailingFile)
{
    int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(recgen::writeall(fd, "abc", 3), 0u);
    close(fd);
}

// Where writes do not block, a full pipe is waited out, not taken for a
// failure, whether or not anyone watches the write.
TEST(WriteAll, WaitsForRoomWhereWritesDoNotBlock)
{
    for (bool watched : {false, true}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_GE(recgen::nonblocking(fds[1]), 0);
        std::string data(1 << 20, 'r');
        for (size_t k = 0; k < data.size(); k += 37) data[k] = static_cast<char>('a' + k % 26);
        std::string got;
        std::thread reader([&] {
            char b[4096];
            for (ssize_t n; (n = read(fds[0], b, sizeof b)) > 0;) got.append(b, static_cast<size_t>(n));
        });
        size_t told = 0;
        recgen::heldup held{[](size_t done, void *arg) { *static_cast<size_t *>(arg) = done; }, &told, 1};
        size_t wrote = recgen::writeall(fds[1], data.data(), data.size(), watched ? &held : nullptr);
        close(fds[1]);
        reader.join();
        close(fds[0]);
        EXPECT_EQ(wrote, data.size()) << (watched ? "watched" : "unwatched");
        EXPECT_TRUE(got == data) << "the bytes out differ from the bytes in";
        EXPECT_LT(told, data.size());
    }
}

// What a held-up write told, for the test below; written by the writing
// thread, read by the reader and the test.
struct told {
    std::chrono::steady_clock::time_point began;
    std::atomic<int> calls{0};
    std::atomic<int64_t> firstms{-1};  // when the first call came, after began
    std::atomic<size_t> firstdone{0};  // what it said had reached the pipe
};

void notetold(size_t done, void *arg)
{
    told &t = *static_cast<told *>(arg);
    if (t.calls++ > 0) return;
    t.firstdone = done;
    t.firstms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t.began)
            .count();
}

// A held-up write tells how far it got once it has waited everyms, then at
// most once each everyms: not at the first hold-up, which behind a fast
// reader is over at once, and not at every wake-up as the reader drains.
TEST(WriteAll, TellsOnceEachEverymsWhileHeldUp)
{
    constexpr int everyms = 1000;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_GE(recgen::nonblocking(fds[1]), 0);
    std::string data(1 << 20, 'h');
    told t;
    recgen::heldup held{notetold, &t, everyms};
    std::string got;
    std::thread reader([&] {
        // The write is held up until it tells; a writer that never tells is
        // let go after 10 s, and fails below.
        for (int k = 0; k < 1000 && t.calls.load() == 0; k++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        char b[65536];
        for (ssize_t n; (n = read(fds[0], b, sizeof b)) > 0;) got.append(b, static_cast<size_t>(n));
    });
    t.began = std::chrono::steady_clock::now();
    size_t wrote = recgen::writeall(fds[1], data.data(), data.size(), &held);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(wrote, data.size());
    EXPECT_TRUE(got == data);
    ASSERT_GE(t.calls.load(), 1) << "a write held up for seconds told nothing";
    EXPECT_GE(t.firstms.load(), everyms) << "told before the write had waited everyms";
    EXPECT_GT(t.firstdone.load(), 0u);
    EXPECT_LT(t.firstdone.load(), data.size()) << "told more than had reached the pipe";
    // The reader drains the rest within everyms, in a few dozen reads.
    EXPECT_LE(t.calls.load(), 2) << "told at every wake-up, not once each everyms";
}

struct flagcase {
    const char *label;
    const char *what;  // "pipe", "nonblocking pipe", "file" or "null"
    bool changed;      // nonblocking() sets O_NONBLOCK and returns the old flags
};

void PrintTo(const flagcase &c, std::ostream *os) { *os << c.label; }

class NonBlocking : public testing::TestWithParam<flagcase> {};

// Only a pipe or a FIFO that blocks is changed; a file, a device, or a
// pipe already so are left as they were.
TEST_P(NonBlocking, OnlyPipesThatBlock)
{
    const flagcase &c = GetParam();
    int fds[2] = {-1, -1};
    int fd = -1;
    std::string what = c.what;
    if (what == "file") {
        std::string tpl = (std::filesystem::temp_directory_path() / "recgen-flags-XXXXXX").string();
        fd = mkstemp(tpl.data());
        unlink(tpl.c_str());
    } else if (what == "null") {
        fd = open("/dev/null", O_WRONLY);
    } else {
        ASSERT_EQ(pipe(fds), 0);
        fd = fds[1];
        if (what == "nonblocking pipe") {
            ASSERT_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0);
        }
    }
    ASSERT_GE(fd, 0);
    int before = fcntl(fd, F_GETFL);
    int got = recgen::nonblocking(fd);
    if (c.changed) {
        EXPECT_EQ(got, before);
        EXPECT_EQ(fcntl(fd, F_GETFL), before | O_NONBLOCK);
    } else {
        EXPECT_EQ(got, -1);
        EXPECT_EQ(fcntl(fd, F_GETFL), before);
    }
    close(fd);
    if (fds[0] >= 0) close(fds[0]);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NonBlocking,
                         testing::Values(flagcase{"Pipe", "pipe", true},
                                         flagcase{"AlreadyNonBlocking", "nonblocking pipe", false},
                                         flagcase{"RegularFile", "file", false},
                                         flagcase{"DevNull", "null", false}),
                         bylabel());

}  // namespace
