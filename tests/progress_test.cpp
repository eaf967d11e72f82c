// The progress line on a terminal: when it is drawn, where, and how it is
// erased, against a pseudo-terminal of its own and a clock the test sets.
#include "progress.h"
#include "status.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "caselabel.h"

namespace {

// One call of progtick() in a scripted run, at a clock reading the script
// sets: the clock is the test's, so what is drawn does not depend on timing.
struct tickat {
    double secs;   // the clock at this tick
    int64_t done;  // records written
    uint64_t bytes;
    bool fg = false;          // the job was stopped and brought back before this tick
    bool stop = false;        // a stop was asked for before this tick
    bool quit = false;        // recgen ends at once after this tick, by a second interrupt
    bool status = false;      // a status line is asked for after this tick
    unsigned short cols = 0;  // the terminal narrows to this many columns before this tick
};

double scripted;
double scriptclock() { return scripted; }

// Runs the script against a terminal width columns wide, as the foreground
// job of a pseudo-terminal of its own, and returns all that reached the
// screen; the record file is /dev/null.
std::string onscreen(unsigned short width, int64_t total, uint64_t totalbytes,
                     const std::vector<tickat> &script)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
    winsize ws{};
    ws.ws_col = width;
    ws.ws_row = 24;
    (void)ioctl(master, TIOCSWINSZ, &ws);
    std::string slave = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        // A session of its own makes the terminal its controlling one, with
        // this process in the foreground.
        int fd = -1;
        if (setsid() < 0 || (fd = open(slave.c_str(), O_RDWR)) < 0) _exit(2);
        for (int k = 0; k <= 2; k++) dup2(fd, k);
        int out = open("/dev/null", O_WRONLY);
        recgen::progsetclock(scriptclock);
        scripted = 0;
        recgen::progstart(out, total, totalbytes);
        for (const tickat &t : script) {
            scripted = t.secs;
            if (t.cols > 0) {
                ws.ws_col = t.cols;
                (void)ioctl(fd, TIOCSWINSZ, &ws);
            }
            if (t.fg) (void)raise(SIGCONT);
            if (t.stop) recgen::progstopping();
            recgen::progtick(t.done, t.bytes);
            if (t.status) recgen::progstatus();
            if (t.quit) {
                recgen::progquit();
                _exit(0);
            }
        }
        recgen::progend();
        _exit(0);
    }
    std::string got;
    char b[4096];
    ssize_t n;
    while ((n = read(master, b, sizeof b)) > 0) got.append(b, static_cast<size_t>(n));
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? got : "the scripted run failed";
}

// Returns the lines drawn, each as it stood on the screen, blanks included:
// every draw is a carriage return, the text, blanks, a carriage return.
std::vector<std::string> draws(const std::string &screen)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t cr; (cr = screen.find('\r', at)) != std::string::npos; at = cr + 1)
        if (cr > at && screen.find_first_not_of(' ', at) < cr) lines.push_back(screen.substr(at, cr - at));
    return lines;
}

// Returns the record counts the drawn lines show, in order.
std::vector<int64_t> counts(const std::string &screen)
{
    std::vector<int64_t> n;
    for (const std::string &l : draws(screen)) n.push_back(std::strtoll(l.c_str(), nullptr, 10));
    return n;
}

// The first line after a second, then at most four a second, however often
// the writer ticks.
TEST(ProgDraws, FirstAfterASecondThenFourASecond)
{
    std::vector<tickat> script;
    for (int k = 1; k <= 20; k++) script.push_back({0.1 * k, k, static_cast<uint64_t>(1000 * k)});
    EXPECT_EQ(counts(onscreen(80, 1000, 31000, script)), (std::vector<int64_t>{10, 13, 16, 19}));
}

// The line never reaches the terminal's last column, where the cursor would
// wrap: the full line is 69 columns, so a 69-column terminal gets less.
TEST(ProgDraws, NeverTheLastColumn)
{
    for (unsigned short width : {69, 70, 40}) {
        std::vector<std::string> lines =
            draws(onscreen(width, 1000000000, 8000000000, {{4.0, 250000000, 2000000000}}));
        ASSERT_EQ(lines.size(), 1u) << width << " columns";
        EXPECT_LT(lines[0].size(), width) << "\"" << lines[0] << "\"";
    }
}

// Time spent stopped (Ctrl-Z until fg) counts neither in the rate nor in
// the time left: 3 GB written in 3 s of running is 1000 MB/s, and 5 GB are
// left for 5 s, however long the job stood still.
TEST(ProgDraws, RateLeavesOutTheTimeStopped)
{
    std::vector<std::string> lines = draws(onscreen(100, 1000000000, 8000000000,
                                                    {{1.0, 125000000, 1000000000},
                                                     {2.0, 250000000, 2000000000},
                                                     {600.0, 250000000, 2000000000, true},
                                                     {601.0, 375000000, 3000000000}}));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3].substr(0, lines[3].find_last_not_of(' ') + 1),
              "375000000/1000000000 records  37.5%  3.0 GB  1.0 GB/s  0:00:05 left");
}

constexpr char stopping[] = "stopping after the records in flight; Ctrl-C again to stop now";

// A stop that waits for the reader is said at the next tick, even in the
// first second or within a quarter of one since the last line, and the
// figures do not come back.
TEST(ProgDraws, AStopIsSaidAtOnceAndStays)
{
    for (double at : {0.3, 1.05}) {
        std::vector<tickat> script{
            {at, 11, 341, false, true}, {1.1, 12, 372}, {1.6, 13, 403}, {2.2, 14, 434}};
        if (at > 1.0) script.insert(script.begin(), {1.0, 10, 310});
        std::vector<std::string> lines = draws(onscreen(100, 1000, 31000, script));
        ASSERT_EQ(lines.size(), 4u) << "stop at " << at;
        for (size_t k = at > 1.0 ? 1 : 0; k < lines.size(); k++)
            EXPECT_EQ(lines[k].substr(0, lines[k].find_last_not_of(' ') + 1), stopping)
                << "stop at " << at << ", line " << k;
    }
}

// A second interrupt ends recgen at once: the line, figures or stop, goes
// first, every column of it.
TEST(ProgDraws, QuitErasesTheLine)
{
    std::string screen = onscreen(100, 1000, 31000, {{1.0, 10, 310}, {1.1, 11, 341, false, true, true}});
    ASSERT_EQ(draws(screen).size(), 2u);
    std::string tail = "\r" + std::string(std::strlen(stopping), ' ') + "\r";
    EXPECT_EQ(screen.substr(screen.size() - std::min(screen.size(), tail.size())), tail);
}

// A status line asked for while the progress line is shown takes its row,
// every column of it, by itself: a redraw from another thread may come
// between the erase of the progress line and the status line. The status
// line here is two columns shorter than the progress line.
TEST(ProgDraws, AStatusLineCoversTheProgressLine)
{
    std::vector<std::string> lines = draws(
        onscreen(100, 1000000000, 8000000000, {{4.0, 250000000, 2000000000, false, false, false, true}}));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with("250000000 records, 2000000000 bytes")) << lines[1];
    EXPECT_GE(lines[1].size(), lines[0].find_last_not_of(' ') + 1) << "\"" << lines[1] << "\"";
}

// Runs steps in a child whose standard error is a pipe, and returns all
// that reached it.
std::string onerr(const std::function<void()> &steps)
{
    int p[2];
    if (pipe(p) != 0) return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        if (dup2(p[1], STDERR_FILENO) < 0) _exit(2);
        close(p[0]);
        close(p[1]);
        steps();
        _exit(0);
    }
    close(p[1]);
    std::string got;
    char b[4096];
    ssize_t n;
    while ((n = read(p[0], b, sizeof b)) > 0) got.append(b, static_cast<size_t>(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? got : "the child failed";
}

// While a reply is typed, a status request waits: the editor shows it on a
// row of its own with CR LF (a terminal set for keys may not add the CR),
// or the line goes out as the hold ends; without a hold it goes at once.
TEST(ProgStatus, HeldWhileAReplyIsTyped)
{
    auto mark = [](const char *s) { (void)!write(STDERR_FILENO, s, std::strlen(s)); };
    std::string got = onerr([&mark] {
        recgen::progtick(5, 155);
        recgen::progholdstatus(true);
        recgen::progstatus();
        mark(recgen::progstatuswaits() ? "kept|" : "none|");
        mark(recgen::progshowstatus() ? "|" : "not shown|");
        mark(recgen::progstatuswaits() ? "kept|" : "none|");
        recgen::progstatus();
        recgen::progholdstatus(false);
        mark("|");
        recgen::progstatus();
    });
    std::string line = "5 records, 155 bytes (155 B) in 0:00:00, 0 B/s";
    EXPECT_EQ(got, "kept|\r\n" + line + "\r\n|none|" + line + "\n|" + line + "\n");
}

struct narrowcase {
    const char *label;
    const char *term;  // TERM
    bool clear;        // ESC [ J clears the rows the wider line wrapped onto
};

void PrintTo(const narrowcase &c, std::ostream *os) { *os << c.label; }

class ProgNarrow : public testing::TestWithParam<narrowcase> {};

// A terminal that narrows under a drawn line wraps it onto the rows below;
// the next draw clears them where the terminal takes escape sequences, and
// a dumb one (an editor's shell buffer) never gets one.
TEST_P(ProgNarrow, RowsBelowClearedWhereEscapesWork)
{
    const narrowcase &c = GetParam();
    const char *was = getenv("TERM");
    std::string saved = was != nullptr ? was : "";
    (void)setenv("TERM", c.term, 1);
    std::string screen =
        onscreen(100, 1000, 31000, {{1.0, 10, 310}, {1.5, 15, 465, false, false, false, false, 30}});
    if (was != nullptr)
        (void)setenv("TERM", saved.c_str(), 1);
    else
        (void)unsetenv("TERM");
    ASSERT_EQ(draws(screen).size(), 2u) << screen;
    EXPECT_EQ(screen.find('\x1b') != std::string::npos, c.clear) << screen;
    EXPECT_EQ(screen.find("\r\x1b[J15/1000 records") != std::string::npos, c.clear) << screen;
}

INSTANTIATE_TEST_SUITE_P(Terms, ProgNarrow,
                         testing::Values(narrowcase{"Xterm", "xterm", true},
                                         narrowcase{"Dumb", "dumb", false}),
                         bylabel());

}  // namespace
