// Every field of two value tallies compared, each named where they differ:
// for the tests that encode one slice two ways and want the same account.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "encode/value_tally.h"

namespace qv::convert {

inline void ExpectSameTally(const ValueTally& got, const ValueTally& expected) {
    EXPECT_EQ(got.voxels, expected.voxels);
    EXPECT_EQ(got.rounded, expected.rounded);
    EXPECT_EQ(got.clipped_low, expected.clipped_low);
    EXPECT_EQ(got.clipped_high, expected.clipped_high);
    EXPECT_EQ(got.not_a_number, expected.not_a_number);
    EXPECT_EQ(got.infinite, expected.infinite);
    EXPECT_EQ(got.largest_rounding, expected.largest_rounding);
    for (const auto& [a, b] : {std::pair{got.steps, expected.steps},
                               {got.low_limits, expected.low_limits},
                               {got.high_limits, expected.high_limits},
                               {got.not_a_number_stored, expected.not_a_number_stored},
                               {got.infinite_stored, expected.infinite_stored}}) {
        EXPECT_EQ(a.low, b.low);
        EXPECT_EQ(a.high, b.high);
    }
}

}  // namespace qv::convert
