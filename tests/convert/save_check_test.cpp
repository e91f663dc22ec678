// The save decision on its own: which volumes go through, and which refusal
// comes first when several apply. The messages themselves are checked through
// both drivers in save_refusal_test.
#include "pipeline/save_check.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::convert {
namespace {

Placement Outcome(PlacementOutcome outcome, bool claimed = false) {
    Placement p;
    p.outcome = outcome;
    p.orientation_claimed = claimed;
    p.reason = "why";
    return p;
}

TEST(SaveCheck, WhatGoesThroughAndWhichRefusalComesFirst) {
    const SeriesGeometry wide = SquareGeometry(40, 64);  // 64 columns, 40 rows: 64 x 64 slices, 12 rows pad
    const Placement placed = Outcome(PlacementOutcome::kPlaced);
    const Placement off = Outcome(PlacementOutcome::kNotOnGrid);
    const Placement no_series = Outcome(PlacementOutcome::kNoDicomGeometry);
    const Placement unusable = Outcome(PlacementOutcome::kNoNiftiOrientation, true);
    const Placement none = Outcome(PlacementOutcome::kNoNiftiOrientation);
    struct Case {
        const char* name;
        std::array<int32_t, 3> dims;
        const Placement* placement;  // null: --geometry ignore
        bool reversed;
        const char* refusal;  // a part of the message, or null when the volume goes through
    };
    const Case cases[] = {
        {"placed from a larger volume", {80, 50, 9}, &placed, false, nullptr},
        {"placed from a resliced volume", {3, 64, 40}, &placed, false, nullptr},
        {"placed and reversed", {64, 40, 3}, &placed, true, "\"Swap SI\" (--swap-si) would reverse"},
        {"no orientation, the square", {64, 64, 3}, &none, false, nullptr},
        {"no orientation, the images' own size", {64, 40, 3}, &none, false, nullptr},
        {"no orientation, reversed by hand", {64, 40, 3}, &none, true, nullptr},
        {"ignored, the images' own size", {64, 40, 3}, nullptr, false, nullptr},
        {"ignored, transposed", {40, 64, 3}, nullptr, false, "their sizes must agree"},
        {"ignored, a slice short", {64, 64, 2}, nullptr, false, "their sizes must agree"},
        {"off the grid, fits as loaded", {64, 40, 3}, &off, false, "converts the volume as loaded"},
        {"off the grid, not as loaded", {40, 3, 64}, &off, false, "is not the series' (64 x 40 x 3"},
        {"off the grid and out of reach", {32, 32, 3}, &off, false, "their sizes must agree"},
        {"series without geometry", {64, 40, 3}, &no_series, false, "no usable geometry (why)"},
        {"series without geometry, out of reach", {64, 39, 3}, &no_series, false, "their sizes must agree"},
        {"orientation unusable", {64, 64, 3}, &unusable, false, "sets an orientation, but why"},
        {"orientation unusable and reversed", {64, 64, 3}, &unusable, true, "sets an orientation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NiftiGeometry nifti;
        nifti.orientation = NiftiOrientation::kSform;
        nifti.dims = c.dims;
        const std::string refusal = SaveRefusal({nifti, c.placement, c.reversed, wide, 3, false});
        if (!c.refusal) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_EQ(refusal.rfind("nothing written: ", 0), 0u) << refusal;
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        }
    }
}

TEST(SaveCheck, AVolumeTakenAsLoadedGoesWhereTheSquareHoldsTheImages) {
    const SeriesGeometry tall = SquareGeometry(64, 41);  // 41 columns: 11 in front, the odd one behind
    EXPECT_TRUE(SizesAgreeAsLoaded({64, 64, 2}, tall, 2));
    EXPECT_TRUE(SizesAgreeAsLoaded({41, 64, 2}, tall, 2));
    EXPECT_FALSE(SizesAgreeAsLoaded({64, 41, 2}, tall, 2));
    EXPECT_FALSE(SizesAgreeAsLoaded({41, 64, 3}, tall, 2));
    EXPECT_FALSE(SizesAgreeAsLoaded({0, 0, 2}, SeriesGeometry{0, 0, 64, 64, 0, 0}, 2));
    const SliceLayout own = AsLoadedLayout({41, 64, 2}, tall);
    EXPECT_EQ(own.matrix_x, 64);
    EXPECT_EQ(own.pad_rows, 0);
    EXPECT_EQ(own.pad_cols, 11);
    EXPECT_EQ(AsLoadedLayout({64, 64, 2}, tall).pad_cols, 0);
}

}  // namespace
}  // namespace qv::convert
