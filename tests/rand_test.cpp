// The generator must reproduce its known sequences exactly: they fix the
// content of every file.
#include "rand.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "caselabel.h"

namespace {

// Returns the first n draws after seeding with seed.
std::vector<int> draws(uint32_t seed, size_t n)
{
    recgen::srand(seed);
    std::vector<int> got(n);
    for (int &d : got) d = recgen::rand();
    return got;
}

struct seq {
    const char *label;
    uint32_t seed;
    std::vector<int> draws;
};

void PrintTo(const seq &c, std::ostream *os) { *os << c.label; }

class RandSeq : public testing::TestWithParam<seq> {};

TEST_P(RandSeq, FirstDraws) { EXPECT_EQ(draws(GetParam().seed, GetParam().draws.size()), GetParam().draws); }

INSTANTIATE_TEST_SUITE_P(Known, RandSeq,
                         testing::Values(seq{"Seed1", 1, {346, 130, 10982, 1090, 11656, 7117}},
                                         seq{"Seed12345", 12345, {15301, 24996, 10921, 23577, 19316, 10386}},
                                         seq{"Seed0", 0, {0, 346, 130, 10982, 1090, 11656, 7117}}),
                         bylabel());

// A jump of n steps lands where n single steps do; jumps add up, and 2^32
// steps, the generator's full period, come back to the start.
TEST(Rand, JumpAheadMatchesStepping)
{
    for (uint32_t seed : {0u, 1u, 12345u, 0xffffffffu}) {
        uint32_t s = seed;
        for (uint64_t n = 0; n <= 1000; n++, s = recgen::rstep(s)) ASSERT_EQ(recgen::rjump(seed, n), s) << n;
        uint64_t far = 6 * uint64_t{2147483646};  // the state before record 2147483647
        EXPECT_EQ(recgen::rjump(recgen::rjump(seed, far), 12345), recgen::rjump(seed, far + 12345));
        EXPECT_EQ(recgen::rjump(seed, uint64_t{1} << 32), seed);
        EXPECT_EQ(recgen::rjump(seed, (uint64_t{1} << 32) + 7), recgen::rjump(seed, 7));
    }
}

TEST(Rand, ReseedingRestartsTheSequence) { EXPECT_EQ(draws(987654321, 100), draws(987654321, 100)); }

TEST(Rand, StateCarriesOverSrand)
{
    recgen::srand(42);
    recgen::rand();
    uint32_t s = recgen::rstate();
    int next = recgen::rand();
    recgen::srand(s);
    EXPECT_EQ(recgen::rand(), next);
}

}  // namespace
