// Lanes write the same bytes as the plain formatting whatever their number
// and chunk size, stop on a chunk boundary when told to, and never leave a
// lane waiting for a turn that will not come.
#include "lanes.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "caselabel.h"
#include "line.h"
#include "refline.h"

namespace fs = std::filesystem;

namespace {

std::atomic<int> nostop;

// A scratch file for the records, removed at the end.
class Lanes : public testing::Test {
protected:
    void SetUp() override
    {
        std::string tpl = (fs::temp_directory_path() / "recgen-lanes-XXXXXX").string();
        fd = mkstemp(tpl.data());
        ASSERT_GE(fd, 0);
        path = tpl;
    }
    void TearDown() override
    {
        close(fd);
        fs::remove(path);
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

// How the lanes are held back, to reach the paths where one lane takes
// over another's chunks and then writes the rest alone.
enum holdback {
    free,     // nothing
    onecpu,   // both lanes share one CPU: a waiting lane keeps the other off it
    slowout,  // every write takes longer than a lane waits before it sleeps
};

struct lanecase {
    const char *label;
    int64_t nents;
    int64_t chunk;
    int nlanes;
    holdback hold = free;
};

void slowtick(int64_t, uint64_t) { usleep(2000); }

// Returns the set holding only the first CPU of cpus.
cpu_set_t firstof(const cpu_set_t &cpus)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int k = 0; k < CPU_SETSIZE; k++)
        if (CPU_ISSET(k, &cpus)) {
            CPU_SET(k, &one);
            break;
        }
    return one;
}

void PrintTo(const lanecase &c, std::ostream *os) { *os << c.label; }

class SameBytes : public Lanes, public testing::WithParamInterface<lanecase> {};

TEST_P(SameBytes, AsThePlainFormatting)
{
    const lanecase &c = GetParam();
    cpu_set_t was;
    ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
    if (c.hold == onecpu) {
        cpu_set_t one = firstof(was);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // the lanes started now inherit it
    }
    uint64_t whole = 0;
    recgen::lanework w{fd, c.nents, 4242, c.nlanes, c.chunk, &nostop, c.hold == slowout ? slowtick : nullptr};
    recgen::loopend how = recgen::writelanes(w, &whole);
    ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
    EXPECT_EQ(how, recgen::loopdone);
    EXPECT_EQ(whole, recgen::filesize(c.nents));
    EXPECT_TRUE(contents() == reffile(4242, c.nents)) << "the file differs from the plain formatting";
}

// Counts that end inside a chunk, on its last record and just after it, and
// chunks that cross the decades where lines grow by a byte.
INSTANTIATE_TEST_SUITE_P(
    Counts, SameBytes,
    testing::Values(lanecase{"None", 0, 7, 2}, lanecase{"One", 1, 7, 2}, lanecase{"OneLane", 100, 7, 1},
                    lanecase{"TwoLanes", 100, 7, 2}, lanecase{"ThreeLanes", 100, 7, 3},
                    lanecase{"LastOfAChunk", 28, 7, 2}, lanecase{"FirstOfAChunk", 29, 7, 2},
                    lanecase{"ChunkOfOne", 25, 1, 2}, lanecase{"AcrossDecades", 12345, 999, 2},
                    lanecase{"RunSized", recgen::chunkrecs * 3 + 17, recgen::chunkrecs, 2},
                    lanecase{"TwoLanesOnOneCpu", 200000, 1000, 2, onecpu},
                    lanecase{"SlowWrites", 3000, 30, 2, slowout}),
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
    recgen::lanework w{fd, 1000, 77, 2, 10, &stopnow, stopafter};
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
    recgen::lanework w{fd, 1000, 77, 2, 10, &stop, nullptr};
    EXPECT_EQ(recgen::writelanes(w, &whole), recgen::loopstopped);
    EXPECT_EQ(whole, 0u);
    EXPECT_EQ(contents(), "");
}

// A lane whose write fails ends the run for all: the call returns, whatever
// lane held the turn, with no lane left waiting.
TEST(LanesFail, EveryLaneIsReleased)
{
    for (int nlanes : {1, 2, 3}) {
        int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        uint64_t whole = 1;
        recgen::lanework w{fd, 1000, 5, nlanes, 10, &nostop, nullptr};
        EXPECT_EQ(recgen::writelanes(w, &whole), recgen::loopfailed) << nlanes << " lanes";
        EXPECT_EQ(whole, 0u);
        close(fd);
    }
}

struct loadcase {
    const char *label;
    const char *line;
    int running;
};

void PrintTo(const loadcase &c, std::ostream *os) { *os << c.label; }

class RunningOf : public testing::TestWithParam<loadcase> {};

TEST_P(RunningOf, LoadavgLines) { EXPECT_EQ(recgen::runningof(GetParam().line), GetParam().running); }

INSTANTIATE_TEST_SUITE_P(Lines, RunningOf,
                         testing::Values(loadcase{"Idle", "0.04 0.80 1.23 1/275 18583\n", 1},
                                         loadcase{"Busy", "2.10 1.95 1.50 12/1024 99\n", 12},
                                         loadcase{"Empty", "", -1},
                                         loadcase{"ThreeFields", "0.04 0.80 1.23", -1},
                                         loadcase{"NoSlash", "0.04 0.80 1.23 1 275", -1},
                                         loadcase{"NotANumber", "0.04 0.80 1.23 x/275 1", -1}),
                         bylabel());

struct countcase {
    const char *label;
    int64_t nchunks;
    int allowed;
    int online;
    int running;  // -1: unknown
    int lanes;
};

void PrintTo(const countcase &c, std::ostream *os) { *os << c.label; }

class LanesFor : public testing::TestWithParam<countcase> {};

// A second lane only when there is more than one chunk, a second CPU to
// run on, and an idle CPU on the machine, or no telling.
TEST_P(LanesFor, IdleCpus)
{
    const countcase &c = GetParam();
    EXPECT_EQ(recgen::lanesfor(c.nchunks, c.allowed, c.online, c.running), c.lanes);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, LanesFor,
    testing::Values(countcase{"NoChunk", 0, 2, 2, 1, 1}, countcase{"OneChunk", 1, 2, 2, 1, 1},
                    countcase{"OneCpuAllowed", 9, 1, 2, 1, 1}, countcase{"OtherCpuIdle", 9, 2, 2, 1, 2},
                    countcase{"EveryCpuBusy", 9, 2, 2, 2, 1}, countcase{"MoreBusyThanCpus", 9, 2, 2, 7, 1},
                    countcase{"ManyCpusSomeIdle", 9, 2, 64, 10, 2},
                    countcase{"ManyCpusAllowed", 9, 64, 64, 1, 2}, countcase{"LoadUnknown", 9, 2, 2, -1, 2},
                    countcase{"CpusOnlineUnknown", 9, 2, -1, 3, 2}),
    bylabel());

// What is asked for is taken, never beyond the CPUs allowed; without a
// wish the count is one or two, and one for a single chunk.
TEST(LaneCount, AsAskedWithinTheCpusAllowed)
{
    cpu_set_t was;
    ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
    EXPECT_EQ(recgen::lanecount(9, 1), 1);
    EXPECT_EQ(recgen::lanecount(9, 2), CPU_COUNT(&was) > 1 ? 2 : 1);
    EXPECT_EQ(recgen::lanecount(1, 0), 1);
    int n = recgen::lanecount(9, 0);
    EXPECT_TRUE(n == 1 || n == 2) << n;

    cpu_set_t one = firstof(was);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(recgen::lanecount(9, 2), 1);
    EXPECT_EQ(recgen::lanecount(9, 0), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
}

}  // namespace
