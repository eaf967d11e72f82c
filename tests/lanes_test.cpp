// Lanes write the same bytes as the plain formatting whatever their number
// and chunk size, stop on a chunk boundary when told to, never leave a lane
// waiting for a turn that will not come, and take over, sleep and go alone
// exactly when the protocol says. A steered run holds a lane at a chunk and
// moves the clock by hand, so that each path is reached on purpose.
#include "lanes.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ios>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "caselabel.h"
#include "deadline.h"
#include "firstcpu.h"
#include "line.h"
#include "output.h"
#include "refline.h"

namespace fs = std::filesystem;

namespace {

std::atomic<int> nostop;

// A scratch file for the records, removed at the end, and a deadline.
class Lanes : public testing::Test {
protected:
    void SetUp() override
    {
        setdeadline(30);
        std::string tpl = (fs::temp_directory_path() / "recgen-lanes-XXXXXX").string();
        fd = mkstemp(tpl.data());
        ASSERT_GE(fd, 0);
        path = tpl;
    }
    void TearDown() override
    {
        close(fd);
        fs::remove(path);
        cleardeadline();
    }
    std::string contents() const
    {
        std::ifstream f(path, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }

    int fd = -1;
    fs::path path;
};

struct lanecase {
    const char *label;
    int64_t nents;
    int64_t chunk;
    recgen::lanes nlanes;
};

void PrintTo(const lanecase &c, std::ostream *os) { *os << c.label; }

class SameBytes : public Lanes, public testing::WithParamInterface<lanecase> {};

TEST_P(SameBytes, AsThePlainFormatting)
{
    const lanecase &c = GetParam();
    uint64_t whole = 0;
    recgen::lanework w{fd, c.nents, 4242, c.nlanes, c.chunk, &nostop, nullptr};
    EXPECT_EQ(recgen::writelanes(w, &whole), recgen::loopdone);
    EXPECT_EQ(whole, recgen::filesize(c.nents));
    EXPECT_TRUE(contents() == reffile(4242, c.nents)) << "the file differs from the plain formatting";
}

// Counts that end inside a chunk, on its last record and just after it, and
// chunks that cross the decades where lines grow by a byte.
INSTANTIATE_TEST_SUITE_P(
    Counts, SameBytes,
    testing::Values(lanecase{"None", 0, 7, recgen::twolanes}, lanecase{"One", 1, 7, recgen::twolanes},
                    lanecase{"OneLane", 100, 7, recgen::onelane},
                    lanecase{"TwoLanes", 100, 7, recgen::twolanes},
                    lanecase{"LastOfAChunk", 28, 7, recgen::twolanes},
                    lanecase{"FirstOfAChunk", 29, 7, recgen::twolanes},
                    lanecase{"ChunkOfOne", 25, 1, recgen::twolanes},
                    lanecase{"AcrossDecades", 12345, 999, recgen::twolanes},
                    lanecase{"RunSized", recgen::chunkrecs * 3 + 17, recgen::chunkrecs, recgen::twolanes}),
    bylabel());

// Two lanes on one CPU: a waiting lane keeps the other off the CPU, so the
// scheduler sets lanes aside again and again; the bytes stay right and the
// stalls are seen.
TEST_F(Lanes, TwoLanesOnOneCpuStallAndStayExact)
{
    cpu_set_t was;
    ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
    cpu_set_t one = firstof(was);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // the lane started now inherits it
    uint64_t whole = 0;
    recgen::lanestats st;
    recgen::lanework w{fd, 200000, 4242, recgen::twolanes, 1000, &nostop, nullptr};
    recgen::loopend how = recgen::writelanes(w, &whole, &st);
    ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
    EXPECT_EQ(how, recgen::loopdone);
    EXPECT_TRUE(contents() == reffile(4242, 200000));
    EXPECT_EQ(st.ran, 2);
    EXPECT_GT(st.takeovers + st.sleeps, 0) << "no lane ever waited out the other";
}

// A run the test steers. The clock stands still unless the test moves it,
// so no lane takes over or sleeps by chance; lane 1 can be held at chosen
// chunks after laying them out, until lane 0 has taken them over.
struct steering {
    int64_t chunk = 10;                // records a chunk
    std::set<int64_t> held;            // lane 1 is held at these until they are written
    bool byhand = false;               // the test moves the clock; held chunks do not
    int64_t race = -1;                 // lane 1 is let go at this held chunk as lane 0 takes it over
    std::set<int64_t> slow;            // these chunks' writers hold the turn until the other lane sleeps
    std::atomic<int64_t> now{0};       // the clock, in nanoseconds
    std::atomic<int64_t> calls{0};     // clock readings so far
    std::atomic<int64_t> jump{0};      // added to the clock at its next reading
    std::atomic<bool> jumped{false};   // a lane has read the clock after the jump
    std::atomic<int64_t> written{-1};  // the last chunk written
    std::atomic<bool> racing{false};   // lane 0 has laid out the race chunk
    // Both lanes reach stallsforsolo at once: lane 1 claims to go alone
    // first, lane 0 once lane 1 has gone on alone.
    bool together = false;
    std::atomic<bool> atlimit{false};  // lane 0 has reached stallsforsolo
    std::atomic<bool> oneon{false};    // lane 1 has laid out one of lane 0's chunks
    std::mutex laidmu;
    std::vector<std::pair<int, int64_t>> laid;  // each chunk laid out, lane and chunk, in order
};

steering *steer;

int64_t steerclock()
{
    int64_t j = steer->jump.exchange(0);
    int64_t t = steer->now += j;
    steer->calls++;
    if (j != 0) steer->jumped = true;
    return t;
}

// Waits until the clock has been read n more times than at from.
void readsafter(int64_t from, int64_t n)
{
    while (steer->calls.load() < from + n) std::this_thread::yield();
}

// Moves the clock past after, once a lane has read it twice as it stands:
// a reading already under way may belong to a turn that has since passed,
// the second surely to the turn the lane waits at now. Returns once a lane
// has read the moved clock, and so has acted on it.
void movepast(int64_t after)
{
    readsafter(steer->calls.load(), 2);
    steer->jumped = false;
    steer->jump = after + 1;
    while (!steer->jumped.load()) std::this_thread::yield();
}

void waitwritten(int64_t c)
{
    while (steer->written.load() < c) std::this_thread::yield();
}

void steerlaidout(int lane, int64_t c)
{
    steering &s = *steer;
    {
        std::lock_guard<std::mutex> l(s.laidmu);
        s.laid.emplace_back(lane, c);
    }
    if (lane == 1 && c % 2 == 0) s.oneon = true;
    if (lane == 0 && c == s.race) {
        s.racing = true;
        waitwritten(c);  // by lane 1, whose claim comes first
        return;
    }
    if (lane != 1 || s.held.count(c) == 0) return;
    if (c == s.race) {
        movepast(recgen::stealafterns);
        while (!s.racing.load()) std::this_thread::yield();
        return;
    }
    if (!s.byhand) movepast(recgen::stealafterns);
    waitwritten(c);
}

void steertick(int64_t done, uint64_t)
{
    steering &s = *steer;
    int64_t c = (done - 1) / s.chunk;
    s.written = c;
    // The turn is held while this runs: the other lane, waiting for its
    // next chunk, sees the write go on past its spin and sleeps.
    if (s.slow.count(c) != 0) movepast(recgen::spinforns);
}

// At stallsforsolo, with together set: lane 1, having slept through a write
// of lane 0's, lets lane 0 find lane 1's chunk due and not begun and take it
// over, which is lane 0's last stall, and waits there for it; then lane 1
// claims to go alone, and lane 0 claims once lane 1 has gone on alone.
void steerstalled(int lane, int stalls)
{
    steering &s = *steer;
    if (!s.together || stalls != recgen::stallsforsolo) return;
    if (lane == 1) {
        movepast(recgen::stealafterns);
        while (!s.atlimit.load()) std::this_thread::yield();
        return;
    }
    s.atlimit = true;
    while (!s.oneon.load()) std::this_thread::yield();
}

const recgen::lanehooks steerhooks{recgen::lanedefaults.start, steerclock, steerlaidout, steerstalled};

class Steered : public Lanes {
protected:
    void SetUp() override
    {
        Lanes::SetUp();
        steer = &s;
    }
    recgen::loopend run(int64_t nents, recgen::lanestats *st)
    {
        recgen::lanework w{fd, nents, 99, recgen::twolanes, s.chunk, &nostop, steertick, &steerhooks};
        uint64_t whole = 0;
        recgen::loopend how = recgen::writelanes(w, &whole, st);
        EXPECT_EQ(whole, recgen::filesize(how == recgen::loopdone ? nents : 0));
        EXPECT_TRUE(contents() == reffile(99, nents)) << "the file differs from the plain formatting";
        return how;
    }
    steering s;
};

struct heldcase {
    const char *label;
    std::set<int64_t> held;  // lane 1's chunks that lane 0 takes over
    int64_t nents;
    int solo;  // the lane that goes alone, or -1
};

void PrintTo(const heldcase &c, std::ostream *os) { *os << c.label; }

class TakeOvers : public Steered, public testing::WithParamInterface<heldcase> {};

// Each held chunk is taken over once, and only those: no lane sleeps, and no
// chunk is laid out twice but the held ones. A lane goes alone at the stall
// that makes it so, before it writes on, so the other lays out no chunk
// more.
TEST_P(TakeOvers, CountedAndGoingAloneOnlyWhenCrowded)
{
    const heldcase &c = GetParam();
    s.held = c.held;
    recgen::lanestats st;
    EXPECT_EQ(run(c.nents, &st), recgen::loopdone);
    int64_t nchunks = recgen::chunksin(c.nents, s.chunk);
    EXPECT_EQ(st.ran, 2);
    EXPECT_EQ(st.takeovers, static_cast<int64_t>(c.held.size()));
    EXPECT_EQ(st.sleeps, 0);
    EXPECT_EQ(st.solo, c.solo);
    EXPECT_EQ(st.laidout, nchunks + st.takeovers) << "a lane laid out chunks for nothing";
}

// Returns n of lane 1's chunks, every gap chunks from chunk 1.
std::set<int64_t> every(int64_t gap, int n)
{
    std::set<int64_t> s;
    for (int k = 0; k < n; k++) s.insert(1 + gap * k);
    return s;
}

// Lane 0's window of 64 of its own chunks spans 128 chunks: a take-over
// every 32 chunks makes 4 a window, never the 8 that send a lane alone,
// however long the run.
INSTANTIATE_TEST_SUITE_P(Held, TakeOvers,
                         testing::Values(heldcase{"One", {1}, 100, -1},
                                         heldcase{"Spaced", every(32, recgen::stallsforsolo + 4), 4000, -1},
                                         heldcase{"OneShortOfCrowded", every(2, recgen::stallsforsolo - 1),
                                                  400, -1},
                                         heldcase{"Crowded", every(2, recgen::stallsforsolo), 400, 0}),
                         bylabel());

// Lane 0 takes over a chunk only once it has been due, not begun, for longer
// than stealafterns, timed from when the turn came, for each turn anew.
TEST_F(Steered, TakeOverWaitsFromWhenTheTurnCame)
{
    s.held = {1, 3};
    s.byhand = true;
    recgen::lanestats st;
    std::thread t([&] { EXPECT_EQ(run(100, &st), recgen::loopdone); });
    constexpr int64_t looks = 1000;  // readings of the clock that show a lane did not act on it
    readsafter(0, looks);
    EXPECT_EQ(s.written.load(), 0) << "taken over with no time passed";
    s.now = recgen::stealafterns;
    readsafter(s.calls.load(), looks);
    EXPECT_EQ(s.written.load(), 0) << "taken over before stealafterns";
    s.now = recgen::stealafterns + 1;
    readsafter(s.calls.load(), looks);
    EXPECT_EQ(s.written.load(), 2) << "chunk 1 not taken over in time";
    // Chunk 3 is due from now: the time chunk 1 was due does not count.
    readsafter(s.calls.load(), looks);
    EXPECT_EQ(s.written.load(), 2) << "chunk 3 taken over at once: the wait did not start anew";
    s.now = 2 * recgen::stealafterns + 2;
    t.join();
    EXPECT_EQ(st.takeovers, 2);
}

// The other lane comes back for its chunk while lane 0 lays out its copy:
// exactly one of them writes it, and the run goes on.
TEST_F(Steered, ALaneComingBackWinsItsChunk)
{
    s.held = {3};
    s.race = 3;
    recgen::lanestats st;
    EXPECT_EQ(run(100, &st), recgen::loopdone);
    EXPECT_EQ(st.takeovers, 0);
    EXPECT_EQ(st.laidout, recgen::chunksin(100, s.chunk) + 1);
}

// A write that goes on past the spin puts the waiting lane to sleep, once a
// write, and it wakes when the turn comes.
TEST_F(Steered, SleepsThroughLongWrites)
{
    s.slow = {0, 2, 5, 8};
    recgen::lanestats st;
    EXPECT_EQ(run(200, &st), recgen::loopdone);
    EXPECT_EQ(st.sleeps, 4);
    EXPECT_EQ(st.takeovers, 0);
    EXPECT_EQ(st.solo, -1);
}

// Writes slept through are stalls as take-overs are: at the stallsforsolo-th
// within its window the sleeping lane goes alone, and the other lane ends.
// A sleep is counted as the lane wakes, once the other has handed the turn
// on, so that lane may have laid out one chunk more by then.
TEST_F(Steered, SleptThroughWritesSendTheSleeperAlone)
{
    for (int64_t k = 0; k < recgen::stallsforsolo; k++) s.slow.insert(2 * k);
    recgen::lanestats st;
    constexpr int64_t nents = 400;
    EXPECT_EQ(run(nents, &st), recgen::loopdone);
    EXPECT_EQ(st.sleeps, recgen::stallsforsolo);
    EXPECT_EQ(st.takeovers, 0);
    EXPECT_EQ(st.solo, 1);
    EXPECT_LE(st.laidout, recgen::chunksin(nents, s.chunk) + 1) << "a lane laid out chunks for nothing";
}

// Both lanes reach stallsforsolo together, each in its own chunk: lane 1
// sleeping through lane 0's write of chunk 14, lane 0 taking over chunk 15.
// Lane 1 claims first and goes alone; lane 0's claim must not undo it:
// lane 0 lays out no chunk past the one it holds, lane 1 each one after.
TEST_F(Steered, OnlyTheFirstClaimToGoAloneHolds)
{
    for (int64_t k = 0; k <= 14; k++) s.slow.insert(k);  // 8 sleeps of lane 1, 7 of lane 0
    s.together = true;
    recgen::lanestats st;
    constexpr int64_t nents = 400;
    EXPECT_EQ(run(nents, &st), recgen::loopdone);
    EXPECT_EQ(st.solo, 1);
    EXPECT_EQ(st.sleeps, 15);
    EXPECT_EQ(st.takeovers, 1);
    std::vector<std::vector<int>> by(static_cast<size_t>(recgen::chunksin(nents, s.chunk)));
    for (auto [lane, c] : s.laid) by[static_cast<size_t>(c)].push_back(lane);
    for (size_t c = 17; c < by.size(); c++)
        EXPECT_EQ(by[c], std::vector<int>{1}) << "chunk " << c << ": laid out by these lanes";
}

// Returns the scheduler state of thread tid of this process ('R', 'S', ...).
char taskstate(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(f, line);
    size_t at = line.rfind(')');
    return at != std::string::npos && at + 2 < line.size() ? line[at + 2] : '?';
}

// A write that fails while the other lane sleeps through it wakes that
// lane: the run ends, and nothing waits for a turn that will not come.
TEST_F(Steered, AFailureWakesTheSleepingLane)
{
    if (taskstate(static_cast<pid_t>(syscall(SYS_gettid))) != 'R') GTEST_SKIP() << "no /proc task states";
    (void)signal(SIGPIPE, SIG_IGN);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    (void)fcntl(p[1], F_SETPIPE_SZ, 4096);  // far less than a chunk
    s.chunk = 1000;
    std::atomic<pid_t> lane0{0};
    recgen::loopend how = recgen::loopdone;
    recgen::lanestats st;
    std::thread t([&] {
        lane0 = static_cast<pid_t>(syscall(SYS_gettid));
        recgen::lanework w{p[1], 10000, 99, recgen::twolanes, s.chunk, &nostop, steertick, &steerhooks};
        uint64_t whole = 0;
        how = recgen::writelanes(w, &whole, &st);
    });
    // Take chunk 0 whole; lane 1's write of chunk 1 then fills the pipe and
    // blocks, and lane 0, waiting for its turn, spins and then sleeps.
    std::string got;
    char b[4096];
    while (got.size() < recgen::filesize(s.chunk)) {
        ssize_t n = read(p[0], b, std::min(sizeof b, recgen::filesize(s.chunk) - got.size()));
        ASSERT_GT(n, 0);
        got.append(b, static_cast<size_t>(n));
    }
    // Lane 1 has claimed chunk 1 once its first bytes are in the pipe; from
    // then on lane 0 reads the clock only while it waits for that write.
    for (int queued = 0; queued == 0;) ASSERT_EQ(ioctl(p[0], FIONREAD, &queued), 0);
    movepast(recgen::spinforns);
    while (taskstate(lane0) != 'S') std::this_thread::yield();
    close(p[0]);  // lane 1's write fails
    t.join();
    close(p[1]);
    EXPECT_EQ(how, recgen::loopfailed);
    EXPECT_EQ(st.sleeps, 1);
}

// Starts nothing, as a system out of threads (RLIMIT_NPROC, pids.max) does.
bool refuse(std::thread *, void (*)(void *), void *) { return false; }

// Refuses after a while, as a start that blocks in the kernel first would.
bool refuselate(std::thread *, void (*)(void *), void *)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return false;
}

// Starts the lane, which begins only once lane 0 has written chunk 20 and
// gone alone long before: a lane the scheduler keeps from running.
bool startlate(std::thread *t, void (*fn)(void *), void *arg)
{
    *t = std::thread([fn, arg] {
        waitwritten(20);
        fn(arg);
    });
    return true;
}

struct startcase {
    const char *label;
    bool (*start)(std::thread *, void (*)(void *), void *);
    int ran;
    int solo;
};

void PrintTo(const startcase &c, std::ostream *os) { *os << c.label; }

class Starts : public Steered, public testing::WithParamInterface<startcase> {};

// Whatever becomes of the second lane's thread, each record reaches the
// file exactly once and the run reports success.
TEST_P(Starts, EveryRecordOnce)
{
    const recgen::lanehooks hooks{GetParam().start, recgen::lanedefaults.clock, nullptr, nullptr};
    recgen::lanework w{fd, 1000, 99, recgen::twolanes, s.chunk, &nostop, steertick, &hooks};
    uint64_t whole = 0;
    recgen::lanestats st;
    EXPECT_EQ(recgen::writelanes(w, &whole, &st), recgen::loopdone);
    EXPECT_EQ(whole, recgen::filesize(1000));
    EXPECT_TRUE(contents() == reffile(99, 1000)) << "the file differs from the plain formatting";
    EXPECT_EQ(st.ran, GetParam().ran);
    EXPECT_EQ(st.solo, GetParam().solo);
}

INSTANTIATE_TEST_SUITE_P(Threads, Starts,
                         testing::Values(startcase{"Refused", refuse, 1, -1},
                                         startcase{"RefusedLate", refuselate, 1, -1},
                                         startcase{"StartedLate", startlate, 2, 0}),
                         bylabel());

// Stops once the tick reports at least stopat records.
std::atomic<int> stopnow;
int64_t stopat;

void stopafter(int64_t done, uint64_t)
{
    if (done >= stopat) stopnow = 1;
}

struct stopcase {
    const char *label;
    int64_t stopat;   // the tick that sets the stop
    int64_t through;  // the last record the file must hold
};

void PrintTo(const stopcase &c, std::ostream *os) { *os << c.label; }

class Stops : public Lanes, public testing::WithParamInterface<stopcase> {};

// A stop set during a chunk ends the run after it, whichever lane wrote it,
// with the file a whole-record prefix.
TEST_P(Stops, OnAChunkBoundary)
{
    stopnow = 0;
    stopat = GetParam().stopat;
    uint64_t whole = 0;
    recgen::lanework w{fd, 1000, 77, recgen::twolanes, 10, &stopnow, stopafter};
    EXPECT_EQ(recgen::writelanes(w, &whole), recgen::loopstopped);
    EXPECT_EQ(whole, recgen::filesize(GetParam().through));
    EXPECT_TRUE(contents() == reffile(77, GetParam().through));
}

INSTANTIATE_TEST_SUITE_P(Chunks, Stops,
                         testing::Values(stopcase{"FirstLane", 10, 10}, stopcase{"SecondLane", 20, 20},
                                         stopcase{"Later", 55, 60}, stopcase{"AtTheEnd", 1000, 1000}),
                         bylabel());

TEST_F(Lanes, StopBeforeAnythingWritesNothing)
{
    std::atomic<int> stop{1};
    uint64_t whole = 1;
    recgen::lanework w{fd, 1000, 77, recgen::twolanes, 10, &stop, nullptr};
    EXPECT_EQ(recgen::writelanes(w, &whole), recgen::loopstopped);
    EXPECT_EQ(whole, 0u);
    EXPECT_EQ(contents(), "");
}

// What a run behind a reader that holds it up ticks.
std::mutex heldmu;
std::vector<std::pair<int64_t, uint64_t>> heldticks;

void noteheld(int64_t done, uint64_t bytes)
{
    std::lock_guard<std::mutex> l(heldmu);
    heldticks.emplace_back(done, bytes);
}

// Returns true once two ticks have come with the same bytes, none of them
// at a chunk's end and both past after: a write is held up and the lane
// ticks while it waits.
bool heldtwice(uint64_t chunkbytes, uint64_t after = 0)
{
    std::lock_guard<std::mutex> l(heldmu);
    size_t n = heldticks.size();
    return n >= 2 && heldticks[n - 1].second == heldticks[n - 2].second &&
           heldticks[n - 1].second % chunkbytes != 0 && heldticks[n - 2].second > after;
}

class HeldUp : public Lanes, public testing::WithParamInterface<recgen::lanes> {};

// A reader that stops reading mid-chunk: the lane holding the turn ticks
// while it waits, with the whole records among the bytes written so far,
// and once the reader goes on the file is exact.
TEST_P(HeldUp, TicksWithTheWholeRecordsWritten)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int flags = recgen::nonblocking(p[1]);
    ASSERT_GE(flags, 0);
    EXPECT_EQ(fcntl(p[1], F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    heldticks.clear();
    // Chunks of 2,000 lines of 37 bytes are larger than the pipe holds.
    constexpr int64_t chunk = 2000;
    constexpr int64_t nents = 3 * chunk;
    recgen::loopend how = recgen::loopfailed;
    uint64_t whole = 0;
    std::thread writer([&] {
        recgen::lanework w{p[1], nents, 31, GetParam(), chunk, &nostop, noteheld};
        how = recgen::writelanes(w, &whole);
        close(p[1]);
    });
    uint64_t chunkbytes = recgen::filesize(chunk);
    while (!heldtwice(chunkbytes)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Held up again inside the second chunk, the ticks count the first too.
    std::string got;
    char b[65536];
    ssize_t n;
    while (got.size() < chunkbytes + 1000 &&
           (n = read(p[0], b, std::min(sizeof b, chunkbytes + 1000 - got.size()))) > 0)
        got.append(b, static_cast<size_t>(n));
    for (int k = 0; k < 1000 && !heldtwice(chunkbytes, chunkbytes); k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(heldtwice(chunkbytes, chunkbytes)) << "no tick held up in the second chunk counted the first";
    while ((n = read(p[0], b, sizeof b)) > 0) got.append(b, static_cast<size_t>(n));
    writer.join();
    close(p[0]);
    EXPECT_EQ(how, recgen::loopdone);
    std::string want = reffile(31, nents);
    EXPECT_TRUE(got == want);
    int64_t prev = 0;
    for (auto [done, bytes] : heldticks) {
        ASSERT_LE(bytes, want.size());
        EXPECT_EQ(done, std::count(want.begin(), want.begin() + static_cast<ptrdiff_t>(bytes), '\n'))
            << bytes << " bytes";
        EXPECT_GE(done, prev);
        prev = done;
    }
}

INSTANTIATE_TEST_SUITE_P(Pipe, HeldUp, testing::Values(recgen::onelane, recgen::twolanes),
                         [](const testing::TestParamInfo<recgen::lanes> &i) {
                             return i.param == recgen::onelane ? std::string("OneLane")
                                                               : std::string("TwoLanes");
                         });

class Fails : public Lanes, public testing::WithParamInterface<recgen::lanes> {};

// A write that fails at once ends the run for both lanes, whichever held
// the turn.
TEST_P(Fails, EveryLaneIsReleased)
{
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    uint64_t whole = 1;
    recgen::lanework w{full, 1000, 5, GetParam(), 10, &nostop, nullptr};
    EXPECT_EQ(recgen::writelanes(w, &whole), recgen::loopfailed);
    EXPECT_EQ(whole, 0u);
    close(full);
}

INSTANTIATE_TEST_SUITE_P(DevFull, Fails, testing::Values(recgen::onelane, recgen::twolanes),
                         [](const testing::TestParamInfo<recgen::lanes> &i) {
                             return i.param == recgen::onelane ? std::string("OneLane")
                                                               : std::string("TwoLanes");
                         });

struct forcase {
    const char *label;
    int64_t nchunks;
    int allowed;
    int online;
    int running;  // -1: unknown
    recgen::lanes want;
};

void PrintTo(const forcase &c, std::ostream *os) { *os << c.label; }

class LanesFor : public testing::TestWithParam<forcase> {};

// A second lane only when there is more than one chunk, a second CPU to
// run on, and an idle CPU on the machine, or no telling.
TEST_P(LanesFor, IdleCpus)
{
    const forcase &c = GetParam();
    EXPECT_EQ(recgen::lanesfor(c.nchunks, c.allowed, c.online, c.running), c.want);
}

INSTANTIATE_TEST_SUITE_P(Machines, LanesFor,
                         testing::Values(forcase{"NoChunk", 0, 2, 2, 1, recgen::onelane},
                                         forcase{"OneChunk", 1, 2, 2, 1, recgen::onelane},
                                         forcase{"OneCpuAllowed", 9, 1, 2, 1, recgen::onelane},
                                         forcase{"OtherCpuIdle", 9, 2, 2, 1, recgen::twolanes},
                                         forcase{"EveryCpuBusy", 9, 2, 2, 2, recgen::onelane},
                                         forcase{"MoreBusyThanCpus", 9, 2, 2, 7, recgen::onelane},
                                         forcase{"ManyCpusSomeIdle", 9, 2, 64, 10, recgen::twolanes},
                                         forcase{"ManyCpusAllowed", 9, 64, 64, 1, recgen::twolanes},
                                         forcase{"LoadUnknown", 9, 2, 2, -1, recgen::twolanes},
                                         forcase{"CpusOnlineUnknown", 9, 2, -1, 3, recgen::twolanes}),
                         bylabel());

// What is asked for is taken, but never more lanes than chunks or than the
// CPUs allowed.
TEST(LaneCount, AsAskedWithinChunksAndCpus)
{
    cpu_set_t was;
    ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
    if (CPU_COUNT(&was) < 2) GTEST_SKIP() << "needs two CPUs";
    EXPECT_EQ(recgen::lanecount(9, 1), recgen::onelane);
    EXPECT_EQ(recgen::lanecount(1, 2), recgen::onelane) << "a second thread for a single chunk";
    EXPECT_EQ(recgen::lanecount(1, 0), recgen::onelane);

    cpu_set_t one = firstof(was);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(recgen::lanecount(9, 2), recgen::onelane);
    EXPECT_EQ(recgen::lanecount(9, 0), recgen::onelane);
    ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
}

}  // namespace
