// The text of the progress line: counts, percent, bytes, rate and time left,
// and which of them still fit when the terminal is narrow.
#include "progress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "caselabel.h"

namespace {

struct progcase {
    const char *label;
    int64_t done, total;
    uint64_t bytes, totalbytes;
    double secs;
    const char *want;
};

void PrintTo(const progcase &c, std::ostream *os) { *os << c.label; }

class ProgLine : public testing::TestWithParam<progcase> {};

TEST_P(ProgLine, Text)
{
    const progcase &c = GetParam();
    char out[128];
    size_t n = recgen::progline(out, sizeof out, 119, c.done, c.total, c.bytes, c.totalbytes, c.secs);
    EXPECT_EQ(std::string(out, n), c.want);
    EXPECT_EQ(std::strlen(out), n);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgLine,
    testing::Values(
        // 2 GB in 4 s at 500 MB/s leaves 6 GB for 12 s
        progcase{"Quarter", 250000000, 1000000000, 2000000000, 8000000000, 4.0,
                 "250000000/1000000000 records  25.0%  2.00 GB  500 MB/s  0:00:12 left"},
        // hours and minutes of what is left
        progcase{"HoursLeft", 1000, 2147483647, 1000000, 84788234779, 1.0,
                 "1000/2147483647 records  0.0%  0.00 GB  1 MB/s  23:33:07 left"},
        progcase{"Done", 7, 7, 217, 217, 2.0, "7/7 records  100.0%  0.00 GB  0 MB/s  0:00:00 left"},
        // no time has passed yet: no rate and no estimate
        progcase{"NoTimeYet", 0, 10, 0, 310, 0.0, "0/10 records  0.0%  0.00 GB  0 MB/s  0:00:00 left"}),
    bylabel());

struct widthcase {
    size_t cols;
    const char *want;
};

void PrintTo(const widthcase &c, std::ostream *os) { *os << c.cols << " columns"; }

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
    testing::Values(widthcase{68, "250000000/1000000000 records  25.0%  2.00 GB  500 MB/s  0:00:12 left"},
                    widthcase{67, "250000000/1000000000 records  25.0%  2.00 GB  500 MB/s"},
                    widthcase{54, "250000000/1000000000 records  25.0%  2.00 GB  500 MB/s"},
                    widthcase{53, "250000000/1000000000 records  25.0%  2.00 GB"},
                    widthcase{44, "250000000/1000000000 records  25.0%  2.00 GB"},
                    widthcase{43, "250000000/1000000000 records  25.0%"},
                    widthcase{35, "250000000/1000000000 records  25.0%"},
                    widthcase{34, "250000000/1000000000 records"},
                    widthcase{28, "250000000/1000000000 records"}, widthcase{27, "25.0%"},
                    widthcase{20, "25.0%"}, widthcase{5, "25.0%"}, widthcase{4, ""}, widthcase{0, ""}),
    [](const testing::TestParamInfo<widthcase> &i) { return "Cols" + std::to_string(i.param.cols); });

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

}  // namespace
