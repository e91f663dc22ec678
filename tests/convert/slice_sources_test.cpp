// The command's NIfTI slices encode to the same samples whether 16-bit voxels
// go to the encoder as stored or through floats, and whether floats are read
// where they lie or copied, in every order they are read.
#include "pipeline/slice_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../nifti/nifti_fixture.h"
#include "nifti/nifti_reader.h"
#include "pipeline/save_check.h"
#include "series/file_layout.h"
#include "test_support.h"

namespace qv::convert {
namespace {

constexpr int32_t kSide = 16;  // columns and rows of the file and of the DICOM slice
constexpr int32_t kSlices = 3;

struct VoxelCase {
    int16_t datatype;
    double slope, intercept;  // scl_slope, scl_inter
    bool big_endian;
    bool gzip;
};

// Stored voxels covering the type's extremes, zero and random values.
std::vector<uint8_t> Voxels(int16_t datatype, bool big_endian) {
    // Seeding with the datatype gives the same voxels on each run, so a failure can be repeated.
    std::mt19937 random(datatype);
    const size_t count = static_cast<size_t>(kSide) * kSide * kSlices;
    if (datatype == kNiftiInt16) {
        std::vector<int16_t> v(count);
        for (auto& x : v) x = static_cast<int16_t>(random());
        // The fixed values take the first four voxels of the file's first row, replacing random
        // ones.
        v[0] = -32768, v[1] = 32767, v[2] = 0, v[3] = -1;
        return test::StoredBytes(v, big_endian);
    }
    if (datatype == kNiftiFloat32) {
        std::vector<float> v(count);
        // The spread goes beyond both ends of the unsigned 16-bit range and above the signed one,
        // so values that do not fit a sample are met as well as ordinary ones.
        std::uniform_real_distribution<float> spread(-5000, 70000);
        for (auto& x : v) x = spread(random);
        const float specials[] = {-0.0f,
                                  0.0f,
                                  std::numeric_limits<float>::quiet_NaN(),
                                  -std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::signaling_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::denorm_min(),
                                  -0.5f,
                                  0.5f,
                                  32767.5f,
                                  -32768.5f,
                                  65535.5f,
                                  1e30f};
        // Steps of 37 scatter the 14 specials over rows and columns without a collision. The last
        // lands at 13 x 37 = 481 of 768 voxels, so they fall into the first two slices of 256.
        for (size_t i = 0; i < std::size(specials); ++i) v[i * 37 % count] = specials[i];
        return test::StoredBytes(v, big_endian);
    }
    // Anything that is neither int16 nor float32 ends here, so a new datatype in the table needs
    // its own branch above.
    std::vector<uint16_t> v(count);
    for (auto& x : v) x = static_cast<uint16_t>(random());
    v[0] = 0, v[1] = 65535, v[2] = 1, v[3] = 32768;
    return test::StoredBytes(v, big_endian);
}

// Every slice of a source, encoded for each template format, back to back.
std::vector<uint8_t> Encoded(SliceSource& source, bool expect_stored) {
    const SampleFormat formats[] = {{1, 0, false, true},    {1, -1024, true, true}, {1, 0, true, false},
                                    {2, -1024, true, true}, {0.5, 10, false, true}, {0.1f, 0, true, true},
                                    {-1, 0, true, true},    {1, -0.5, false, true}};
    std::vector<uint8_t> out;
    for (int32_t s = 0; s < kSlices; ++s) {
        const SliceValues values = source.Slice(s);
        // Null floats mean that the source handed out the voxels as stored. Checking this keeps
        // the comparison meaningful: if both sources gave floats, equal bytes would prove nothing
        // about the stored path.
        EXPECT_EQ(values.floats == nullptr, expect_stored);
        for (const SampleFormat& format : formats) {
            std::vector<uint8_t> samples(2 * static_cast<size_t>(kSide) * kSide);
            EncodeSamples(values, kSide, 0, 0, kSide, kSide, format, samples.data());
            out.insert(out.end(), samples.begin(), samples.end());
            // A template smaller than the slice takes its middle.
            std::vector<uint8_t> middle(2 * static_cast<size_t>(kSide - 2) * (kSide - 4));
            // Starts at row 1, column 2 and takes 14 rows of 12 columns. The unequal offsets and
            // sizes would show rows and columns being mixed up.
            EncodeSamples(values, kSide, 1, 2, kSide - 2, kSide - 4, format, middle.data());
            out.insert(out.end(), middle.begin(), middle.end());
        }
    }
    return out;
}

// Placements that keep the file's slice axis: one mirroring columns, rows and
// slices, one turning the slice a quarter, one taking the file's rows in their
// order and one mirroring them only (whole rows, which are read where they lie).
std::vector<Placement> Placements() {
    Placement mirrored;
    mirrored.outcome = PlacementOutcome::kPlaced;
    mirrored.axis = {0, 1, 2};
    mirrored.column_step = -1;
    mirrored.row_step = -1;
    // An origin is the file voxel, as column, row and slice, where a DICOM slice begins. With
    // steps of -1 it has to start at the far end: slice 0 begins at {15, 15, 2}.
    for (int32_t s = 0; s < kSlices; ++s) mirrored.origins.push_back({kSide - 1, kSide - 1, kSlices - 1 - s});
    Placement turned = mirrored;
    // DICOM columns now run along the file's rows axis, from 0 upwards, and DICOM rows along the
    // file's columns axis, from 15 downwards, since row_step stays -1 from the copy.
    turned.axis = {1, 0, 2};
    turned.column_step = 1;
    // The copy brought the mirrored origins along; without clearing them, the new ones would be
    // appended behind and slices 0 to 2 would keep the old starts.
    turned.origins.clear();
    for (int32_t s = 0; s < kSlices; ++s) turned.origins.push_back({kSide - 1, 0, s});
    Placement rows_in_order = mirrored;
    rows_in_order.column_step = 1;
    rows_in_order.row_step = 1;
    rows_in_order.origins.clear();
    for (int32_t s = 0; s < kSlices; ++s) rows_in_order.origins.push_back({0, 0, s});
    Placement rows_mirrored = rows_in_order;
    rows_mirrored.row_step = -1;
    // The start has to move with the step: rows now run from 15 down to 0, whereas a start of 0
    // would lead out of the slice.
    for (auto& origin : rows_mirrored.origins) origin[1] = kSide - 1;
    return {mirrored, turned, rows_in_order, rows_mirrored};
}

// Writes one file per case and reads it through two sources, one free to hand out stored voxels
// and one held to floats, then compares their encoded bytes. Each file is read in 10 ways: as
// loaded and under four placements, both with and without reversal.
TEST(NiftiSlices, StoredVoxelsEncodeAsTheirFloats) {
    const VoxelCase cases[] = {
        {kNiftiInt16, 0, 0, false, false},
        {kNiftiInt16, 1, -1024, false, false},
        {kNiftiInt16, 2, 3, true, false},
        {kNiftiInt16, 0.5, 0.25, false, true},
        {kNiftiInt16, 0.0117647, -7.1, false, false},
        {kNiftiUInt16, 0, 0, false, false},
        {kNiftiUInt16, 1, -32768, true, true},
        {kNiftiUInt16, 3, 0, false, false},
        {kNiftiUInt16, 1e-3, 0.5, false, false},
        // Unscaled native floats are encoded where they lie; the others are copied.
        {kNiftiFloat32, 0, 0, false, false},
        {kNiftiFloat32, 1, 0, false, true},
        {kNiftiFloat32, 0, 0, true, false},
        {kNiftiFloat32, 1, -0.5, false, false},
    };
    const std::vector<Placement> placements = Placements();
    // The slice fills the DICOM matrix exactly, so there is no padding here; the band test below
    // covers padding.
    const SliceLayout layout{kSide, 0, 0};
    for (const VoxelCase& c : cases) {
        test::NiftiFixture fixture;
        fixture.dim[1] = fixture.dim[2] = kSide;
        fixture.dim[3] = kSlices;
        fixture.datatype = c.datatype;
        fixture.slope = c.slope;
        fixture.intercept = c.intercept;
        fixture.big_endian = c.big_endian;
        fixture.voxels = Voxels(c.datatype, c.big_endian);
        test::TempDir dir;
        const auto path = dir / (c.gzip ? "v.nii.gz" : "v.nii");
        test::WriteBytes(path, c.gzip ? test::Gzip(fixture.Bytes()) : fixture.Bytes());

        for (bool reversed : {false, true}) {
            // The null entry stands for the volume taken as loaded. The others point into
            // placements, which must not change while they are in use; the trace below also gets
            // its index from these pointers.
            std::vector<const Placement*> placed_as{nullptr};
            for (const Placement& placement : placements) placed_as.push_back(&placement);
            for (const Placement* placed : placed_as) {
                SCOPED_TRACE("datatype " + std::to_string(c.datatype) + ", scl " + std::to_string(c.slope) +
                             " " + std::to_string(c.intercept) + (c.big_endian ? ", big" : "") +
                             (c.gzip ? ", gzip" : "") + (reversed ? ", reversed" : "") +
                             (placed ? ", placed " + std::to_string(placed - placements.data()) : ""));
                // Each source has its own reader, so how far one has read cannot affect the other.
                NiftiReader stored_reader(path.string(), {}, false);
                NiftiReader float_reader(path.string(), {}, false);
                NiftiSlices stored(stored_reader, placed, reversed, kSide, kSide, layout, kSide);
                // The final false turns off the direct paths, which makes this source the
                // reference: it hands out floats for integer voxels too.
                NiftiSlices floats(float_reader, placed, reversed, kSide, kSide, layout, kSide, false);
                const bool is_float = c.datatype == kNiftiFloat32;
                // Float files give floats from both sources, so only the integer cases expect
                // stored voxels from the first.
                EXPECT_EQ(Encoded(stored, !is_float), Encoded(floats, false));
                if (is_float && !placed) {
                    NiftiReader reader(path.string(), {}, false);
                    NiftiSlices in_place(reader, nullptr, reversed, kSide, kSide, layout, kSide);
                    // A row step other than 0 shows that the slice is read where it lies. Of the
                    // four float cases, the two unscaled little-endian ones qualify, gzip or not;
                    // the big-endian one and the one with intercept -0.5 have to be copied. Slope
                    // is not checked, as these cases use just 0 and 1.
                    EXPECT_EQ(in_place.Slice(0).row_step != 0, !c.big_endian && c.intercept == 0);
                }
            }
        }
    }
}

// A slice handed out in bands of rows (a large plain one, or one whose rows
// do not fill the DICOM slice) encodes as its copy does, over the image and
// over a region reaching into the padding, plain or compressed, rows in the
// file's order or mirrored.
TEST(NiftiSlices, BandsEncodeAsTheSliceCopied) {
    struct BandCase {
        const char* name;
        int16_t datatype;
        int32_t columns, rows;  // of the file and the series' image
    };
    // The square cases are large, 720000 and 640000 bytes per slice, so that size alone leads to
    // bands. The other two are small and get bands because their rows do not fill the square
    // slice.
    const BandCase cases[] = {
        {"large square int16", kNiftiInt16, 600, 600},
        {"large square float", kNiftiFloat32, 400, 400},
        {"wide image int16", kNiftiInt16, 60, 40},
        {"tall image float", kNiftiFloat32, 30, 50},
    };
    // Two slices, so that the step from one slice to the next is tested as well.
    constexpr int32_t kBandSlices = 2;
    for (const BandCase& c : cases) {
        const int32_t side = std::max(c.columns, c.rows);
        // Takes rows before columns, the reverse of the order in BandCase. Its padding makes the
        // image square: a 60 x 40 image becomes 60 x 60.
        const SeriesGeometry square = SquareGeometry(c.rows, c.columns);
        const SliceLayout layout{square.matrix_x, square.pad_rows, square.pad_cols};
        test::NiftiFixture fixture;
        fixture.dim[1] = c.columns;
        fixture.dim[2] = c.rows;
        fixture.dim[3] = kBandSlices;
        fixture.datatype = c.datatype;
        const size_t count = static_cast<size_t>(c.columns) * c.rows * kBandSlices;
        std::mt19937 random(static_cast<uint32_t>(c.columns));
        if (c.datatype == kNiftiInt16) {
            std::vector<int16_t> v(count);
            for (auto& x : v) x = static_cast<int16_t>(random());
            fixture.voxels = test::StoredBytes(v, false);
        } else {
            std::vector<float> v(count);
            std::uniform_real_distribution<float> spread(-5000, 70000);
            for (auto& x : v) x = spread(random);
            fixture.voxels = test::StoredBytes(v, false);
        }
        Placement rows_in_order;
        rows_in_order.outcome = PlacementOutcome::kPlaced;
        rows_in_order.axis = {0, 1, 2};
        for (int32_t s = 0; s < kBandSlices; ++s) rows_in_order.origins.push_back({0, 0, s});
        Placement rows_mirrored = rows_in_order;
        rows_mirrored.row_step = -1;
        // Mirrored rows start at the file's last row, which is 39 for the image of 40 rows.
        for (auto& origin : rows_mirrored.origins) origin[1] = c.rows - 1;
        test::TempDir dir;
        for (const bool gzip : {false, true}) {
            const auto path = dir / (gzip ? "v.nii.gz" : "v.nii");
            test::WriteBytes(path, gzip ? test::Gzip(fixture.Bytes()) : fixture.Bytes());
            const Placement* band_placements[] = {nullptr, &rows_in_order, &rows_mirrored};
            for (const Placement* placed : band_placements) {
                SCOPED_TRACE(std::string(c.name) + (gzip ? ", gzip" : "") +
                             (placed == &rows_in_order ? ", rows in order"
                              : placed                 ? ", rows mirrored"
                                                       : ""));
                NiftiReader band_reader(path.string(), {}, false);
                NiftiReader copy_reader(path.string(), {}, false);
                // Same file, placement and layout as the copying source below; only the last
                // argument there differs, so a difference in the bytes can come only from the
                // bands.
                NiftiSlices bands(band_reader, placed, false, c.rows, c.columns, layout, square.matrix_y);
                NiftiSlices copied(copy_reader, placed, false, c.rows, c.columns, layout, square.matrix_y,
                                   false);
                const SampleFormat format{1, -1024, true, true};
                for (int32_t s = 0; s < kBandSlices; ++s) {
                    const SliceValues by_band = bands.Slice(s);
                    const SliceValues copy = copied.Slice(s);
                    // Stops the test here, because without a float copy there is no reference to
                    // compare the bands with.
                    ASSERT_NE(copy.floats, nullptr);
                    // A compressed square slice is at hand whole: read where it lies.
                    EXPECT_EQ(by_band.bands != nullptr, !gzip || c.rows != c.columns);
                    // The image, and a region one row and column into the padding where there is one.
                    const int32_t out_rows = std::min(c.rows + 2, side),
                                  out_columns = std::min(c.columns + 2, side);
                    const int32_t regions[2][4] = {
                        {square.pad_rows, square.pad_cols, c.rows, c.columns},
                        {(side - out_rows) / 2, (side - out_columns) / 2, out_rows, out_columns}};
                    for (const auto& region : regions) {
                        // Counts bytes, two per encoded sample: 40 rows of 60 columns need 4800.
                        const size_t samples = 2 * static_cast<size_t>(region[2]) * region[3];
                        std::vector<uint8_t> from_bands(samples), from_copy(samples);
                        EncodeSamples(by_band, square.matrix_x, region[0], region[1], region[2], region[3],
                                      format, from_bands.data());
                        EncodeSamples(copy, square.matrix_x, region[0], region[1], region[2], region[3],
                                      format, from_copy.data());
                        EXPECT_EQ(from_bands, from_copy) << "slice " << s << ", region at " << region[0];
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace qv::convert
