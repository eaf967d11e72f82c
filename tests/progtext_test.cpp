// The text of the lines: counts, percent, bytes, rate and time left, which
// of them still fit when the terminal is narrow, and the status line.
#include "progtext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "caselabel.h"

namespace {

struct progcase {
    const char *label;
    int64_t done, total;
    uint64_t bytes, totalbytes;
    double secs;
    const char *want;
    double recent = 0;  // the recent rate for the time left; 0: none yet
};

void PrintTo(const progcase &c, std::ostream *os) { *os << c.label; }

class ProgLine : public testing::TestWithParam<progcase> {};

TEST_P(ProgLine, Text)
{
    const progcase &c = GetParam();
    char out[128];
    size_t n =
        recgen::progline(out, sizeof out, 119, c.done, c.total, c.bytes, c.totalbytes, c.secs, c.recent);
    EXPECT_EQ(std::string(out, n), c.want);
    EXPECT_EQ(std::strlen(out), n);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgLine,
    testing::Values(
        // 2 GB in 4 s at 500 MB/s leaves 6 GB for 12 s
        progcase{"Quarter", 250000000, 1000000000, 2000000000, 8000000000, 4.0,
                 "250000000/1000000000 records  25.0%  2.0 GB  500.0 MB/s  0:00:12 left"},
        // hours and minutes of what is left
        progcase{"HoursLeft", 1000, 2147483647, 1000000, 84788234779, 1.0,
                 "1000/2147483647 records  0.0%  1.0 MB  1.0 MB/s  23:33:07 left"},
        // behind a reader of 100 kB/s the figures still read as numbers
        progcase{"SlowReader", 2700, 200000, 99900, 7400000, 1.0,
                 "2700/200000 records  1.4%  99.9 kB  99.9 kB/s  0:01:13 left"},
        progcase{"GigabytesASecond", 67567567, 2147483647, 2500000000, 84788234779, 2.0,
                 "67567567/2147483647 records  3.1%  2.5 GB  1.3 GB/s  0:01:06 left"},
        // a figure that would round up to 1000.0 takes the next unit
        progcase{"UnitEdge", 26000, 30000, 999960, 1153800, 1.0,
                 "26000/30000 records  86.7%  1.0 MB  1.0 MB/s  0:00:00 left"},
        progcase{"BelowUnitEdge", 26000, 30000, 999940, 1153800, 1.0,
                 "26000/30000 records  86.7%  999.9 kB  999.9 kB/s  0:00:00 left"},
        progcase{"Done", 7, 7, 217, 217, 2.0, "7/7 records  100.0%  217 B  109 B/s  0:00:00 left"},
        // no time has passed yet: no rate and no estimate
        progcase{"NoTimeYet", 0, 10, 0, 310, 0.0, "0/10 records  0.0%  0 B  0 B/s  0:00:00 left"},
        // a reader that took 2 GB into its buffer and now takes 100 MB/s:
        // the rate shown is the average, the time left follows the reader
        progcase{"TimeLeftFromTheRecentRate", 250000000, 1000000000, 2000000000, 8000000000, 4.0,
                 "250000000/1000000000 records  25.0%  2.0 GB  500.0 MB/s  0:01:00 left", 1e8}),
    bylabel());

struct widthcase {
    size_t cols;
    const char *want;
};

void PrintTo(const widthcase &c, std::ostream *os) { *os << c.cols << " columns"; }

std::string bycols(const testing::TestParamInfo<widthcase> &i)
{
    return "Cols" + std::to_string(i.param.cols);
}

class ProgWidth : public testing::TestWithParam<widthcase> {};

// Whole fields drop out from the end. Where the count does not fit, the
// percentage stands alone; a number is never cut.
TEST_P(ProgWidth, FieldsDropBeforeTextIsCut)
{
    char out[128];
    size_t n = recgen::progline(out, sizeof out, GetParam().cols, 250000000, 1000000000, 2000000000,
                                8000000000, 4.0);
    EXPECT_EQ(std::string(out, n), GetParam().want);
    EXPECT_LE(n, GetParam().cols);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, ProgWidth,
    testing::Values(widthcase{69, "250000000/1000000000 records  25.0%  2.0 GB  500.0 MB/s  0:00:12 left"},
                    widthcase{68, "250000000/1000000000 records  25.0%  2.0 GB  500.0 MB/s"},
                    widthcase{55, "250000000/1000000000 records  25.0%  2.0 GB  500.0 MB/s"},
                    widthcase{54, "250000000/1000000000 records  25.0%  2.0 GB"},
                    widthcase{43, "250000000/1000000000 records  25.0%  2.0 GB"},
                    widthcase{42, "250000000/1000000000 records  25.0%"},
                    widthcase{35, "250000000/1000000000 records  25.0%"},
                    widthcase{34, "250000000/1000000000 records"},
                    widthcase{28, "250000000/1000000000 records"}, widthcase{27, "25.0%"},
                    widthcase{20, "25.0%"}, widthcase{5, "25.0%"}, widthcase{4, ""}, widthcase{0, ""}),
    bycols);

// A run of two billion at 20 columns: the count would need 21, and a cut
// one would show a wrong total.
TEST(ProgLine, NarrowLargeRunShowsNoCutNumber)
{
    char out[128];
    size_t n = recgen::progline(out, sizeof out, 19, 197235069, 2000000000, 7000000000, 80000000000, 10.0);
    EXPECT_EQ(std::string(out, n), "9.9%");
}

TEST(ProgLine, CutToTheBuffer)
{
    char out[16];
    size_t n = recgen::progline(out, sizeof out, 119, 250000000, 1000000000, 2000000000, 8000000000, 4.0);
    EXPECT_EQ(n, 15u);
    EXPECT_STREQ(out, "250000000/10000");
}

class StopLine : public testing::TestWithParam<widthcase> {};

// What a stop that waits for the reader says, as far as it fits.
TEST_P(StopLine, ShorterFormsWhereNarrow)
{
    char out[128];
    size_t n = recgen::stopline(out, sizeof out, GetParam().cols);
    EXPECT_EQ(std::string(out, n), GetParam().want);
    EXPECT_LE(n, GetParam().cols);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, StopLine,
    testing::Values(widthcase{119, "stopping after the records in flight; Ctrl-C again to stop now"},
                    widthcase{62, "stopping after the records in flight; Ctrl-C again to stop now"},
                    widthcase{61, "stopping; Ctrl-C again to stop now"},
                    widthcase{34, "stopping; Ctrl-C again to stop now"}, widthcase{33, "stopping"},
                    widthcase{8, "stopping"}, widthcase{7, ""}),
    bycols);

struct statuscase {
    const char *label;
    int64_t done;
    uint64_t bytes;
    double secs;
    const char *want;
};

void PrintTo(const statuscase &c, std::ostream *os) { *os << c.label; }

class StatusLine : public testing::TestWithParam<statuscase> {};

TEST_P(StatusLine, Text)
{
    const statuscase &c = GetParam();
    char out[recgen::statusmax];
    size_t n = recgen::statusline(out, c.done, c.bytes, c.secs);
    EXPECT_EQ(std::string(out, n), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StatusLine,
    testing::Values(statuscase{"AtAPrompt", 0, 0, 0.0, "0 records, 0 bytes (0 B) in 0:00:00, 0 B/s\n"},
                    statuscase{"Running", 73728, 2569374, 1.02,
                               "73728 records, 2569374 bytes (2.6 MB) in 0:00:01, 2.5 MB/s\n"},
                    // a clock that stepped back reads as no time at all
                    statuscase{"ClockBehind", 10, 310, -2.0,
                               "10 records, 310 bytes (310 B) in 0:00:00, 0 B/s\n"},
                    // the largest run, after days behind a slow reader, still fits
                    statuscase{"Largest", 2147483647, 84788234779, 3600.0 * 100000,
                               "2147483647 records, 84788234779 bytes (84.8 GB) in 100000:00:00, 236 B/s\n"}),
    bylabel());

// The estimate after steps of dt seconds, each moving moved bytes, from
// rate: an exponentially weighted average over time, not over updates.
struct ratecase {
    const char *label;
    double rate;  // before the first step; 0: none yet
    double moved, dt;
    int steps;
    double want;
};

void PrintTo(const ratecase &c, std::ostream *os) { *os << c.label; }

class NextRate : public testing::TestWithParam<ratecase> {};

TEST_P(NextRate, Estimate)
{
    const ratecase &c = GetParam();
    double r = c.rate;
    for (int k = 0; k < c.steps; k++) r = recgen::nextrate(r, c.moved, c.dt);
    EXPECT_NEAR(r, c.want, c.want * 1e-9 + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, NextRate,
    testing::Values(
        // the first figure is the rate of the first stretch
        ratecase{"FirstIsTheRateSoFar", 0, 1e6, 1.0, 1, 1e6},
        ratecase{"NoTimeChangesNothing", 1e6, 5e5, 0.0, 1, 1e6},
        ratecase{"SteadyStaysPut", 1e6, 2.5e5, 0.25, 40, 1e6},
        // one quarter of a second without a byte moves it by 5%: steady
        ratecase{"OneStallBarelyMovesIt", 1e6, 0, 0.25, 1, 1e6 * 0.951229424500714},
        // a reader that slows to a tenth: after ratetau the estimate has
        // moved two thirds of the way, whether in one step or twenty
        ratecase{"SlowerReaderOneStep", 1e6, 5e5, 5.0, 1, 1e5 + 9e5 * 0.36787944117144233},
        ratecase{"SlowerReaderTwentySteps", 1e6, 2.5e4, 0.25, 20, 1e5 + 9e5 * 0.36787944117144233},
        // and after a minute it is the new rate
        ratecase{"SlowerReaderAfterAMinute", 1e6, 2.5e4, 0.25, 240, 1e5 + 9e5 * 6.14421235332821e-6}),
    bylabel());

}  // namespace
