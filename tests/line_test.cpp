// Both fast layouts against known lines and against the plain formatting,
// across digit-count boundaries of the record number, buffer boundaries and
// the blocks of records whose draws the block layout computes at once.
#include "line.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "caselabel.h"
#include "rand.h"
#include "refline.h"

namespace {

// Lays out records first to last through buffers of cap bytes, as the
// record loop does, and checks that no call writes past its cap.
std::string fast(uint32_t seed, int64_t first, int64_t last, size_t cap)
{
    uint32_t state = seed;
    std::string out;
    std::vector<char> buf(cap + 64);
    int64_t next = first;
    while (next <= last) {
        std::memset(buf.data(), '#', buf.size());
        int64_t before = next;
        size_t n = recgen::fillrecs(buf.data(), cap, &next, last, &state);
        EXPECT_LE(n, cap);
        EXPECT_EQ(buf[cap], '#') << "wrote past cap " << cap;
        if (n == 0) {
            ADD_FAILURE() << "no progress at record " << before << " with cap " << cap;
            break;
        }
        out.append(buf.data(), n);
    }
    return out;
}

std::string slow(uint32_t seed, int64_t first, int64_t last)
{
    recgen::srand(seed);
    return reflines(first, last);
}

struct known {
    const char *label;
    uint32_t seed;
    int64_t nents;
    std::string text;
};

void PrintTo(const known &k, std::ostream *os) { *os << k.label; }

// Runs each test with one layout, and puts back the one chosen before.
struct layoutcase {
    const char *label;
    recgen::layout how;
};

void PrintTo(const layoutcase &c, std::ostream *os) { *os << c.label; }

class FillRecs : public testing::TestWithParam<layoutcase> {
protected:
    void SetUp() override
    {
        if (!recgen::uselayout(GetParam().how)) GTEST_SKIP() << "this processor has no AVX2";
    }
    void TearDown() override { recgen::uselayout(was); }
    recgen::layout was = recgen::curlayout();
};

INSTANTIATE_TEST_SUITE_P(Layouts, FillRecs,
                         testing::Values(layoutcase{"Portable", recgen::layout::portable},
                                         layoutcase{"Block", recgen::layout::block}),
                         bylabel());

class KnownFile : public testing::TestWithParam<known> {};

TEST_P(KnownFile, Bytes)
{
    const known &k = GetParam();
    recgen::layout was = recgen::curlayout();
    for (auto how : {recgen::layout::portable, recgen::layout::block}) {
        if (!recgen::uselayout(how)) continue;  // no AVX2 here
        EXPECT_EQ(fast(k.seed, 1, k.nents, 1 << 16), k.text)
            << (how == recgen::layout::block ? "block" : "portable");
    }
    recgen::uselayout(was);
}

INSTANTIATE_TEST_SUITE_P(Seeds, KnownFile,
                         testing::Values(known{"Seed12345", 12345, 3,
                                               "1|Nlname6|fname1|577-316-0386\r\n"
                                               "2|Plname4|fname0|814-124-5833\r\n"
                                               "3|Ylname0|fname2|965-151-0867\r\n"},
                                         // the fourth draw, 1090, leaves 90, lifted to 190
                                         known{"Seed1", 1, 1, "1|Ilname0|fname2|190-656-7117\r\n"}),
                         bylabel());

TEST_P(FillRecs, MatchesPlainFormattingAcrossDigitBoundaries)
{
    std::vector<int64_t> edges;
    for (int64_t p = 10; p <= 1000000000; p *= 10) edges.push_back(p);
    uint32_t seed = 7;
    for (int64_t e : edges) {
        seed = seed * 2654435761u + 1;
        int64_t lo = std::max<int64_t>(1, e - 25);
        EXPECT_EQ(fast(seed, lo, e + 25, 4096), slow(seed, lo, e + 25)) << "around " << e;
    }
    EXPECT_EQ(fast(99, 2147483600, 2147483647, 4096), slow(99, 2147483600, 2147483647));
}

// Within a decade the record number changes by its last digit alone; a
// carry out of it ripples through a run of nines, at every place and with a
// buffer that ends right at the carry or just past it.
TEST_P(FillRecs, CarriesThroughRunsOfNines)
{
    for (int64_t nines :
         {19, 109, 1999, 12999, 199999, 3099999, 49999999, 999999989, 1099999999, 2099999999}) {
        uint32_t seed = static_cast<uint32_t>(nines);
        std::string want = slow(seed, nines - 12, nines + 12);
        for (size_t cap : {4096, 13 * (30 + 10), 14 * (30 + 10)})
            EXPECT_EQ(fast(seed, nines - 12, nines + 12, cap), want) << "around " << nines << ", cap " << cap;
    }
}

TEST_P(FillRecs, MatchesPlainFormattingForManySeeds)
{
    for (uint32_t seed : {0u, 1u, 12345u, 0x7fffffffu, 0x80000000u, 0xffffffffu, 1765400000u})
        EXPECT_EQ(fast(seed, 1, 1200, 1 << 16), slow(seed, 1, 1200)) << "seed " << seed;
}

TEST_P(FillRecs, WholeLinesOnlyWhateverTheBufferSize)
{
    std::string want = slow(5, 1, 150);
    for (size_t cap : {40, 41, 63, 64, 65, 100, 127, 1000, 4097})
        EXPECT_EQ(fast(5, 1, 150, cap), want) << "cap " << cap;
}

TEST_P(FillRecs, StopsWithoutDrawingWhenNothingFits)
{
    char buf[64];
    uint32_t state = 3;
    int64_t next = 10;
    EXPECT_EQ(recgen::fillrecs(buf, 31, &next, 20, &state), 0u);  // record 10 needs 32 bytes
    EXPECT_EQ(next, 10);
    next = 21;
    EXPECT_EQ(recgen::fillrecs(buf, sizeof buf, &next, 20, &state), 0u);
    EXPECT_EQ(next, 21);
    EXPECT_EQ(state, 3u);
}

// Both layouts compute the draws of up to 160 records at once, from the
// first state of the block, and start a block again at each decade and
// each call; a first block that starts inside a ten ends at a ten, 151 to
// 159 records: runs that end just before, on and after a block's end,
// starting on every last digit, cut by the buffer inside a block, and
// reaching into the ten-digit numbers.
TEST_P(FillRecs, BlocksOfEveryLengthAndStart)
{
    for (int64_t first : {1, 8, 10, 11, 19, 90, 991, 1000000, 999999871})
        for (int64_t count : {1, 2, 149, 150, 151, 159, 160, 161, 310, 319, 320, 321, 1000}) {
            uint32_t seed = static_cast<uint32_t>(first * 31 + count);
            std::string want = slow(seed, first, first + count - 1);
            for (size_t cap : {size_t{1} << 16, size_t{100} * 41, size_t{129} * 40 + 7})
                EXPECT_EQ(fast(seed, first, first + count - 1, cap), want)
                    << "from " << first << ", " << count << " records, cap " << cap;
        }
}

// The layout is chosen once, at the first call: the block layout where the
// processor has it, unless RECGEN_LAYOUT=portable (as the ctest entries
// named portable.* set it). A later change to the environment changes nothing.
TEST(Layout, ChosenOnceFromTheProcessorAndTheEnvironment)
{
    const char *v = getenv("RECGEN_LAYOUT");
    std::string given = v != nullptr ? v : "";
    bool portable = given == "portable";
    recgen::layout first = recgen::curlayout();
    ASSERT_EQ(setenv("RECGEN_LAYOUT", portable ? "block" : "portable", 1), 0);
    EXPECT_EQ(recgen::curlayout(), first);
    ASSERT_EQ(v != nullptr ? setenv("RECGEN_LAYOUT", given.c_str(), 1) : unsetenv("RECGEN_LAYOUT"), 0);
    bool block = recgen::uselayout(recgen::layout::block);
    recgen::uselayout(first);
    EXPECT_EQ(first, block && !portable ? recgen::layout::block : recgen::layout::portable);
}

TEST(FileSize, MatchesTheLaidOutBytes)
{
    for (int64_t nents : {0, 1, 9, 10, 99, 100, 1000, 12345}) {
        recgen::srand(1);
        EXPECT_EQ(recgen::filesize(nents), reflines(1, nents).size()) << nents;
    }
    EXPECT_EQ(recgen::filesize(-5), 0u);
    EXPECT_EQ(recgen::filesize(10000000), 368888897u);
    EXPECT_EQ(recgen::filesize(2147483647), 84788234779u);
}

}  // namespace
