// Names the cases of a parameterised test after their labels, so that every
// test keeps its name from build to build and can be picked with ctest -R.
#pragma once

#include <gtest/gtest.h>

#include <string>

// The name generator for INSTANTIATE_TEST_SUITE_P: the case's label member.
struct bylabel {
    template <class P>
    std::string operator()(const testing::TestParamInfo<P> &i) const
    {
        return i.param.label;
    }
};
