// Geometry of both sides and the placement between them: the header's sform
// and qform, the tolerances of the match, the words of the memo line, and the
// slice fill with the import's padding.
#include "series/placement.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "nifti/nifti_geometry.h"
#include "nifti/nifti_header.h"

namespace qv::convert {
namespace {

// An axial series of `slices` slices of rows x columns pixels at (x0, y0, z0 + k * dz), 0.5 mm
// pixels, with the texts rounded as scanners write them.
DicomGrid AxialSeries(int32_t rows, int32_t columns, int32_t slices, double dz = 2.0) {
    DicomGrid grid{rows, columns, {}, {}};
    for (int32_t k = 0; k < slices; ++k) {
        SliceGeometry g;
        g.position = {-10.25, 20.5, 3.0 + k * dz};
        g.row_direction = {1, 0, 0};
        g.column_direction = {0, 1, 0};
        g.row_spacing = g.column_spacing = 0.5;
        grid.slices.push_back(g);
    }
    return grid;
}

// The NIfTI grid that a converter writes for AxialSeries: i along the columns,
// j up the rows (rows stored bottom up), k along the slices; in LPS.
NiftiGeometry ConverterGrid(int32_t rows, int32_t columns, int32_t slices, double dz = 2.0) {
    NiftiGeometry n;
    n.orientation = NiftiOrientation::kSform;
    n.dims = {columns, rows, slices};
    n.voxel_to_lps.m = {{{0.5, 0, 0}, {0, -0.5, 0}, {0, 0, dz}}};
    n.voxel_to_lps.t = {-10.25, 20.5 + 0.5 * (rows - 1), 3.0};
    return n;
}

TEST(Placement, ConverterOrderPlacesAsLoadedAndSaysSo) {
    const Placement p = PlaceOnDicomGrid(ConverterGrid(6, 6, 3), AxialSeries(6, 6, 3));
    ASSERT_EQ(p.outcome, PlacementOutcome::kPlaced) << p.reason;
    EXPECT_EQ(p.axis, (std::array<int, 3>{0, 1, 2}));
    EXPECT_EQ(p.column_step, 1);
    EXPECT_EQ(p.row_step, -1);
    EXPECT_EQ(p.origins[2], (std::array<int32_t, 3>{0, 5, 2}));
    EXPECT_EQ(GeometryLine(p, ConverterGrid(6, 6, 3)),
              "Geometry: placed on the DICOM grid by the NIfTI sform (as loaded)");
}

TEST(Placement, TolerancesAcceptConverterRoundingAndNothingThatMovesAPixel) {
    struct Case {
        const char* name;
        double shift_voxels;  // of the NIfTI grid along i
        double tilt;          // radians of the NIfTI's i axis towards y
        double spacing;       // relative change of the NIfTI's in-plane spacing
        bool placed;
    };
    const Case cases[] = {
        {"float32 matrix", 0, 0, 1e-7, true},   {"0.05 voxel off", 0.05, 0, 0, true},
        {"0.09 voxel off", 0.09, 0, 0, true},   {"0.15 voxel off", 0.15, 0, 0, false},
        {"half a voxel off", 0.5, 0, 0, false}, {"tilted 0.0005 rad", 0, 0.0005, 0, true},
        {"tilted 0.01 rad", 0, 0.01, 0, false}, {"spacing 0.05% off", 0, 0, 5e-4, true},
        {"spacing 1% off", 0, 0, 1e-2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NiftiGeometry n = ConverterGrid(16, 16, 4);
        auto& m = n.voxel_to_lps.m;
        m[0][0] = 0.5 * std::cos(c.tilt) * (1 + c.spacing);
        m[1][0] = 0.5 * std::sin(c.tilt) * (1 + c.spacing);
        m[1][1] *= 1 + c.spacing;
        n.voxel_to_lps.t[0] -= c.shift_voxels * 0.5;
        const Placement p = PlaceOnDicomGrid(n, AxialSeries(16, 16, 4));
        EXPECT_EQ(p.outcome, c.placed ? PlacementOutcome::kPlaced : PlacementOutcome::kNotOnGrid) << p.reason;
        if (c.shift_voxels >= 0.15) {
            EXPECT_NEAR(p.largest_distance_mm, c.shift_voxels * 0.5, 1e-9);
        }
    }
}

TEST(Placement, RefusalsSayWhy) {
    NiftiGeometry oblique = ConverterGrid(8, 8, 3);
    const double s = 0.5 / std::sqrt(2.0);
    oblique.voxel_to_lps.m = {{{s, s, 0}, {s, -s, 0}, {0, 0, 2}}};
    NiftiGeometry coarse = ConverterGrid(4, 4, 3);
    coarse.voxel_to_lps.m[0][0] = 1.0;
    coarse.voxel_to_lps.m[1][1] = -1.0;
    const struct {
        const char* name;
        NiftiGeometry nifti;
        DicomGrid dicom;
        const char* reason;
    } cases[] = {
        {"oblique against axial", oblique, AxialSeries(8, 8, 3), "axes are not"},
        {"resampled", coarse, AxialSeries(8, 8, 3), "1 x 1 mm, the series' pixels 0.5 x 0.5 mm"},
        {"series longer than the volume", ConverterGrid(8, 8, 3), AxialSeries(8, 8, 4), "beyond the NIfTI"},
        {"slices between the voxels", ConverterGrid(8, 8, 4), AxialSeries(8, 8, 3, 3.0),
         "not the series' pixel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Placement p = PlaceOnDicomGrid(c.nifti, c.dicom);
        EXPECT_EQ(p.outcome, PlacementOutcome::kNotOnGrid);
        EXPECT_NE(p.reason.find(c.reason), std::string::npos) << p.reason;
        EXPECT_NE(GeometryLine(p, c.nifti).find("Geometry: not on the DICOM grid (largest distance "),
                  std::string::npos);
    }
    // Uneven slices (z 3, 23, 24.25, 25.5) that a converter spread over an even 20 mm spacing, as
    // dcm2niix does with a warning: the last two lie within a tenth of a 20 mm voxel of slice 1, but
    // 1.25 and 2.5 mm from it.
    DicomGrid uneven = AxialSeries(8, 8, 4);
    const double z[4] = {3.0, 23.0, 24.25, 25.5};
    for (int k = 0; k < 4; ++k) uneven.slices[static_cast<size_t>(k)]->position[2] = z[k];
    const Placement spread = PlaceOnDicomGrid(ConverterGrid(8, 8, 4, 20.0), uneven);
    EXPECT_EQ(spread.outcome, PlacementOutcome::kNotOnGrid);
    EXPECT_NEAR(spread.largest_distance_mm, 2.5, 1e-9);
    // 3 mm slices against 2 mm voxels: the second slice lies halfway between two voxels, 1 mm from each.
    EXPECT_NEAR(PlaceOnDicomGrid(ConverterGrid(8, 8, 4), AxialSeries(8, 8, 3, 3.0)).largest_distance_mm, 1.0,
                1e-9);
}

TEST(Placement, MissingGeometryOnEitherSide) {
    NiftiGeometry none = ConverterGrid(4, 4, 2);
    none.orientation = NiftiOrientation::kNone;
    Placement p = PlaceOnDicomGrid(none, AxialSeries(4, 4, 2));
    EXPECT_EQ(p.outcome, PlacementOutcome::kNoNiftiOrientation);
    EXPECT_EQ(
        GeometryLine(p, none),
        "Geometry: the NIfTI file has no orientation (qform_code and sform_code are 0); the volume stays "
        "as loaded");
    DicomGrid gap = AxialSeries(4, 4, 2);
    gap.slices[1].reset();
    gap.unusable = {{"IM2", "no readable Image Position (Patient)"}};
    p = PlaceOnDicomGrid(ConverterGrid(4, 4, 2), gap);
    EXPECT_EQ(p.outcome, PlacementOutcome::kNoDicomGeometry);
    EXPECT_EQ(
        GeometryLine(p, ConverterGrid(4, 4, 2)),
        "Geometry: the DICOM series has no usable geometry (no readable Image Position (Patient): IM2); "
        "the volume is shown as loaded, but not written so (--geometry ignore writes it as loaded)");
    // A slice that was never read has no file to name.
    gap.unusable.clear();
    EXPECT_EQ(PlaceOnDicomGrid(ConverterGrid(4, 4, 2), gap).reason, "slice 2 was not read");
}

// Every file without geometry counts: a few are named per reason, the rest counted.
TEST(Placement, UnusableFilesAreNamedAFewAtATimeAndCounted) {
    const std::string position = "no readable Image Position (Patient)";
    const std::string spacing = "no readable Pixel Spacing";
    struct Case {
        std::vector<UnusableSlice> files;
        std::string text;
    };
    const Case cases[] = {
        {{{"A", position}}, position + ": A"},
        {{{"A", position}, {"B", position}}, position + ": A and B"},
        {{{"A", position}, {"B", position}, {"C", position}, {"D", position}}, position + ": A, B, C and D"},
        {{{"A", position}, {"B", position}, {"C", position}, {"D", position}, {"E", position}},
         position + ": A, B, C and 2 more files"},
        {{{"A", position}, {"B", spacing}, {"C", position}}, position + ": A and C; " + spacing + ": B"},
    };
    for (const Case& c : cases) {
        DicomGrid grid;
        grid.unusable = c.files;
        EXPECT_EQ(UnusableGeometryText(grid), c.text);
    }
}

// Every order and direction of the three axes, by a NIfTI grid built from
// the series' own axes: the fill takes each pixel from the voxel at its place,
// from the whole volume or file slice by file slice.
TEST(Placement, EveryAxisOrderFillsEachPixelFromItsVoxel) {
    const int32_t rows = 3, columns = 5, slices = 4;  // a non-square series, padded to 5 x 5
    const DicomGrid series = AxialSeries(rows, columns, slices);
    const std::array<std::array<double, 3>, 3> series_axes = {
        {{0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 2}}};  // columns, rows, slices as LPS steps
    const int32_t series_extent[3] = {columns, rows, slices};
    std::array<int, 3> order = {0, 1, 2};
    int tried = 0;
    do {
        for (int signs = 0; signs < 8; ++signs) {
            // File axis a runs along series axis order[a], backwards when its sign bit is set.
            NiftiGeometry n;
            n.orientation = NiftiOrientation::kQform;
            std::array<double, 3> origin = {-10.25, 20.5, 3.0};
            for (int a = 0; a < 3; ++a) {
                const int s = order[a];
                const double sign = (signs >> a & 1) ? -1.0 : 1.0;
                n.dims[a] = series_extent[s];
                for (int r = 0; r < 3; ++r) {
                    n.voxel_to_lps.m[r][a] = sign * series_axes[s][r];
                    if (sign < 0) origin[r] += (series_extent[s] - 1) * series_axes[s][r];
                }
            }
            n.voxel_to_lps.t = origin;
            const Placement p = PlaceOnDicomGrid(n, series);
            ASSERT_EQ(p.outcome, PlacementOutcome::kPlaced) << p.reason;

            // Voxel value = 100 * series slice + 10 * series row + series column, stored in file order.
            std::vector<float> voxels(static_cast<size_t>(columns) * rows * slices);
            std::array<ptrdiff_t, 3> stride = {1, n.dims[0], ptrdiff_t{n.dims[0]} * n.dims[1]};
            for (int32_t i = 0; i < n.dims[0]; ++i)
                for (int32_t j = 0; j < n.dims[1]; ++j)
                    for (int32_t k = 0; k < n.dims[2]; ++k) {
                        const int32_t file[3] = {i, j, k};
                        int32_t place[3];
                        for (int a = 0; a < 3; ++a) {
                            const int s = order[a];
                            place[s] = (signs >> a & 1) ? series_extent[s] - 1 - file[a] : file[a];
                        }
                        voxels[static_cast<size_t>(i * stride[0] + j * stride[1] + k * stride[2])] =
                            static_cast<float>(100 * place[2] + 10 * place[1] + place[0]);
                    }
            const SliceLayout layout{5, 1, 0};  // 3 rows in a 5 x 5 slice: one padding row in front
            for (int32_t k = 0; k < slices; ++k) {
                std::vector<float> slice(25, -1.0f);
                FillPlacedSlice(p, {voxels.data(), stride}, k, rows, columns, layout, slice.data());
                // Read in blocks of file slices (1, 2 or all at a time), the same slice comes out.
                for (const int32_t block : {1, 2, n.dims[2]}) {
                    std::vector<float> scattered(25, -1.0f);
                    for (int32_t f = 0; f < n.dims[2]; f += block)
                        ScatterFileSlices(p, f, std::min(block, n.dims[2] - f), voxels.data() + f * stride[2],
                                          n.dims[0], n.dims[1], k, rows, columns, layout, scattered.data());
                    ASSERT_EQ(scattered, slice) << "order " << order[0] << order[1] << order[2] << " signs "
                                                << signs << " block " << block;
                }
                for (int32_t r = 0; r < 5; ++r)
                    for (int32_t c = 0; c < 5; ++c) {
                        const bool image = r >= 1 && r < 1 + rows;
                        const float expected = image ? static_cast<float>(100 * k + 10 * (r - 1) + c) : -1.0f;
                        ASSERT_EQ(slice[r * 5 + c], expected) << "order " << order[0] << order[1] << order[2]
                                                              << " signs " << signs << " slice " << k;
                    }
            }
            ++tried;
        }
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(tried, 48);
}

// Flips and a reordering of whole slices are done where the volume as loaded
// lies: the same result as the fill from a copy, with Swap SI applied or not.
TEST(Placement, FlipsAndSliceOrdersAreDoneInPlace) {
    const int32_t n = 4, slices = 5;
    DicomGrid series = AxialSeries(n, n, slices, 2.0);
    const double order[slices] = {3, 0, 4, 1, 2};  // positions against the slice order
    for (int32_t k = 0; k < slices; ++k)
        series.slices[static_cast<size_t>(k)]->position[2] = 3.0 + 2.0 * order[k];
    for (int signs = 0; signs < 8; ++signs) {
        SCOPED_TRACE(signs);
        NiftiGeometry g;
        g.orientation = NiftiOrientation::kSform;
        g.dims = {n, n, slices};
        const double step[3] = {0.5, 0.5, 2.0};
        const double extent[3] = {n, n, slices};
        std::array<double, 3> origin = {-10.25, 20.5, 3.0};
        for (int a = 0; a < 3; ++a) {
            const double sign = (signs >> a & 1) ? -1.0 : 1.0;
            g.voxel_to_lps.m[a][a] = sign * step[a];
            if (sign < 0) origin[a] += (extent[a] - 1) * step[a];
        }
        g.voxel_to_lps.t = origin;
        const Placement p = PlaceOnDicomGrid(g, series);
        ASSERT_EQ(p.outcome, PlacementOutcome::kPlaced) << p.reason;
        const SliceLayout layout{n, 0, 0};
        ASSERT_TRUE(PlacesInPlace(p, g.dims, n, n, layout));
        EXPECT_FALSE(PlacesInPlace(p, g.dims, n, n, SliceLayout{n + 2, 1, 1}));
        for (const bool reversed : {false, true}) {
            // The volume as loaded: file row j at view row n - 1 - j, slices maybe reversed.
            std::vector<float> loaded(static_cast<size_t>(n) * n * slices);
            std::iota(loaded.begin(), loaded.end(), 0.0f);
            const float* base = loaded.data() + (reversed ? (slices - 1) * n * n : 0) + (n - 1) * n;
            const VoxelSource source{base, {1, -n, reversed ? -n * n : n * n}};
            std::vector<float> expected(loaded.size());
            for (int32_t k = 0; k < slices; ++k)
                FillPlacedSlice(p, source, k, n, n, layout, expected.data() + k * n * n);
            PlaceLoadedInPlace(p, reversed, loaded.data(), n, n, slices);
            EXPECT_EQ(loaded, expected) << reversed;
        }
    }
}

TEST(Placement, TheLineSaysHowTheVolumeWasTurned) {
    const int32_t n = 4;
    const auto line = [&](std::array<std::array<double, 3>, 3> m, std::array<double, 3> t) {
        NiftiGeometry g;
        g.orientation = NiftiOrientation::kSform;
        g.dims = {n, n, n};
        g.voxel_to_lps.m = m;
        g.voxel_to_lps.t = t;
        const Placement p = PlaceOnDicomGrid(g, AxialSeries(n, n, n, 0.5));
        EXPECT_EQ(p.outcome, PlacementOutcome::kPlaced) << p.reason;
        return GeometryLine(p, g);
    };
    const double x0 = -10.25, y0 = 20.5, z0 = 3.0, far = 1.5;  // far: 3 voxels of 0.5 mm
    EXPECT_EQ(line({{{-0.5, 0, 0}, {0, -0.5, 0}, {0, 0, 0.5}}}, {x0 + far, y0 + far, z0}),
              "Geometry: placed on the DICOM grid by the NIfTI sform (mirrored left-right)");
    EXPECT_EQ(line({{{0.5, 0, 0}, {0, 0.5, 0}, {0, 0, -0.5}}}, {x0, y0, z0 + far}),
              "Geometry: placed on the DICOM grid by the NIfTI sform (mirrored top-bottom, slices reversed)");
    // The loaded view turned about its diagonal: its rows (j downwards) become the columns.
    EXPECT_EQ(line({{{0, -0.5, 0}, {0.5, 0, 0}, {0, 0, 0.5}}}, {x0 + far, y0, z0}),
              "Geometry: placed on the DICOM grid by the NIfTI sform (rows and columns swapped)");
    EXPECT_EQ(
        line({{{0, 0, 0.5}, {0, 0.5, 0}, {0.5, 0, 0}}}, {x0, y0, z0}),
        "Geometry: placed on the DICOM grid by the NIfTI sform (resliced: columns, rows and slices from "
        "the file's k, j and i axes, mirrored top-bottom)");
}

// A NIfTI-1 header block with the given orientation fields, little-endian.
std::vector<uint8_t> HeaderWith(int16_t qform_code, int16_t sform_code, const float quatern[3],
                                const float qoffset[3], const float pixdim[4], const float srow[12]) {
    std::vector<uint8_t> b(352, 0);
    auto put16 = [&](size_t at, int16_t v) { std::memcpy(&b[at], &v, 2); };
    auto putf = [&](size_t at, float v) { std::memcpy(&b[at], &v, 4); };
    const int32_t size = 348;
    std::memcpy(&b[0], &size, 4);
    const int16_t dims[4] = {3, 2, 2, 2};
    for (int i = 0; i < 4; ++i) put16(40 + 2 * i, dims[i]);
    put16(70, 16);
    put16(72, 32);
    for (int i = 0; i < 4; ++i) putf(76 + 4 * i, pixdim[i]);
    putf(108, 352);
    put16(252, qform_code);
    put16(254, sform_code);
    for (int i = 0; i < 3; ++i) putf(256 + 4 * i, quatern[i]);
    for (int i = 0; i < 3; ++i) putf(268 + 4 * i, qoffset[i]);
    for (int i = 0; i < 12; ++i) putf(280 + 4 * i, srow[i]);
    std::memcpy(&b[344], "n+1", 4);
    return b;
}

TEST(NiftiGeometry, SformWinsThenQformThenNone) {
    // qform: 90 degrees about z (b = c = 0, d = sin 45), qfac -1, spacing 1, 2, 3.
    const float quatern[3] = {0, 0, static_cast<float>(std::sqrt(0.5))};
    const float qoffset[3] = {10, 20, 30};
    const float pixdim[4] = {-1, 1, 2, 3};
    const float srow[12] = {2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3};
    const auto geometry = [&](int16_t q, int16_t s) {
        const auto bytes = HeaderWith(q, s, quatern, qoffset, pixdim, srow);
        return NiftiGeometryOf(ParseNiftiHeader(bytes.data(), bytes.size(), "test.nii"));
    };
    const NiftiGeometry sform = geometry(1, 2);
    EXPECT_EQ(sform.orientation, NiftiOrientation::kSform);
    EXPECT_EQ(sform.voxel_to_lps.m[0][0], -2.0);  // RAS x becomes LPS -x
    EXPECT_EQ(sform.voxel_to_lps.t[1], -2.0);
    EXPECT_EQ(sform.voxel_to_lps.t[2], 3.0);

    const NiftiGeometry qform = geometry(1, 0);
    ASSERT_EQ(qform.orientation, NiftiOrientation::kQform);
    // RAS: i along +y (1 mm), j along -x (2 mm), k along -z (3 mm, qfac -1); then x and y negated.
    const double expected[3][3] = {{0, 2, 0}, {-1, 0, 0}, {0, 0, -3}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(qform.voxel_to_lps.m[r][c], expected[r][c], 1e-6) << r << c;
    EXPECT_EQ(qform.voxel_to_lps.t[0], -10.0);

    EXPECT_EQ(geometry(0, 0).orientation, NiftiOrientation::kNone);
    const float flat[12] = {};
    const auto singular = HeaderWith(0, 1, quatern, qoffset, pixdim, flat);
    EXPECT_EQ(NiftiGeometryOf(ParseNiftiHeader(singular.data(), singular.size(), "t.nii")).orientation,
              NiftiOrientation::kUnusable);

    // An sform that cannot be used (NaN or singular) gives way to a usable qform,
    // so a header that claims a place is never taken as having none.
    const float nan_row[12] = {std::nanf(""), 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3};
    for (const float* bad_sform : {flat, nan_row}) {
        const auto bytes = HeaderWith(1, 1, quatern, qoffset, pixdim, bad_sform);
        const NiftiGeometry fallback = NiftiGeometryOf(ParseNiftiHeader(bytes.data(), bytes.size(), "t.nii"));
        ASSERT_EQ(fallback.orientation, NiftiOrientation::kQform);
        EXPECT_NEAR(fallback.voxel_to_lps.m[0][1], 2.0, 1e-6);
    }
    DicomGrid grid;
    const Placement claimed =
        PlaceOnDicomGrid(NiftiGeometryOf(ParseNiftiHeader(singular.data(), singular.size(), "t.nii")), grid);
    EXPECT_EQ(claimed.outcome, PlacementOutcome::kNoNiftiOrientation);
    EXPECT_TRUE(claimed.orientation_claimed);
}

}  // namespace
}  // namespace qv::convert
