// The window's compact volumes against the floats they stand for: a series
// kept as 16-bit samples with each slice's rescale reads (in the view and in
// the save) the very floats an import into floats gives, and a NIfTI volume
// placed through a view reads what the placed volume of floats held.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/form_main.h"
#include "app/volume.h"
#include "demo/demo_study.h"
#include "series/placement.h"
#include "series/series_import.h"
#include "slice_fixture.h"
#include "test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::SliceFixture;
using test::TempDir;

// The bits of every float, so that -0 against 0 or one NaN against another counts.
std::vector<uint32_t> Bits(const float* values, size_t count) {
    std::vector<uint32_t> bits(count);
    std::memcpy(bits.data(), values, count * sizeof(float));
    return bits;
}

// Samples that reach both ends of 16 bits and the signed boundary.
std::vector<uint16_t> Spread(int count, uint32_t seed) {
    std::vector<uint16_t> samples(static_cast<size_t>(count));
    const uint16_t ends[] = {0x0000, 0x0001, 0x7fff, 0x8000, 0xffff, 0x0fff};
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        samples[static_cast<size_t>(i)] = i < 6 ? ends[i] : static_cast<uint16_t>(seed >> 16);
    }
    return samples;
}

// Files of one series; `vary(f, k)` sets file k's own fields.
std::vector<std::string> WriteSeries(const fs::path& folder, int slices, int rows, int columns,
                                     const std::function<void(SliceFixture&, int)>& vary) {
    fs::create_directories(folder);
    std::vector<std::string> files;
    for (int k = 0; k < slices; ++k) {
        SliceFixture f;
        f.rows = rows;
        f.columns = columns;
        f.instance_number = std::to_string(k + 1);
        f.sop_uid += "." + std::to_string(k + 1);
        f.samples = Spread(rows * columns, 77u + static_cast<uint32_t>(k));
        vary(f, k);
        const fs::path path = folder / ("S" + std::to_string(k) + ".dcm");
        test::WriteBytes(path, f.Bytes());
        files.push_back(path.string());
    }
    return files;
}

// The floats an import into floats gives each slice of the form's series.
std::vector<float> FloatImport(const TFormMain& form) {
    const convert::SeriesGeometry geometry = form.SeriesGeometry_D();
    const size_t slice_size = static_cast<size_t>(form.MatrixX_D) * static_cast<size_t>(form.MatrixY_D);
    std::vector<float> values(slice_size * static_cast<size_t>(form.MatrixZ_D), 0.0f);
    for (int32_t s = 0; s < form.MatrixZ_D; ++s) {
        TDicom record(nullptr);
        std::vector<uint8_t> image;
        convert::LoadFile(record, form.SliceFiles_D[static_cast<size_t>(s)], &image);
        EXPECT_EQ(convert::ReadImageIntoSlice(record, image, geometry, values.data() + slice_size * s), "");
    }
    return values;
}

// The pixel data of every new file: the files end with it.
std::vector<std::vector<uint8_t>> SavedPixels(const fs::path& folder, size_t pixel_bytes) {
    std::vector<fs::path> saved;
    for (const auto& entry : fs::directory_iterator(folder / "New_DICOM")) saved.push_back(entry.path());
    std::sort(saved.begin(), saved.end());
    std::vector<std::vector<uint8_t>> pixels;
    for (const fs::path& file : saved) {
        const std::vector<uint8_t> bytes = test::ReadBytes(file);
        pixels.emplace_back(bytes.end() - static_cast<ptrdiff_t>(pixel_bytes), bytes.end());
    }
    return pixels;
}

struct SeriesCase {
    const char* what;
    int rows;
    int columns;
    std::function<void(SliceFixture&, int)> vary;
};

TEST(WindowVolume, ASeriesKeptAsSamplesReadsTheFloatsOfAnImportIntoFloats) {
    const std::vector<SeriesCase> cases = {
        {"CT: slope 1, intercept -1024, signed", 4, 4,
         [](SliceFixture& f, int) { f.slope = "1", f.intercept = "-1024"; }},
        {"slope 2.442, unsigned", 4, 4,
         [](SliceFixture& f, int) { f.slope = "2.442", f.intercept = "0", f.pixel_representation = 0; }},
        {"fractional slope and intercept, signed, big endian", 4, 4,
         [](SliceFixture& f, int) { f.slope = "0.1", f.intercept = "-3.3", f.little = false; }},
        {"8 bits stored, implicit VR, no rescale", 4, 4,
         [](SliceFixture& f, int) {
             f.implicit = true, f.pixel_representation = 0, f.bits_stored = 8;
             for (uint16_t& s : f.samples) s &= 0xff;
         }},
        {"each file its own rescale, sign and byte order", 4, 4,
         [](SliceFixture& f, int k) {
             const char* slopes[] = {"1", "2.442", "0.001", "-1.5"};
             const char* intercepts[] = {"-1024", "0.25", "100000", "7"};
             f.slope = slopes[k % 4], f.intercept = intercepts[k % 4];
             f.pixel_representation = k % 2, f.little = k % 3 != 1;
         }},
        {"3 x 5 images padded into 5 x 5 slices", 3, 5,
         [](SliceFixture& f, int k) { f.slope = "2.442", f.intercept = std::to_string(-k); }},
        {"5 x 2 images padded into 5 x 5 slices, unsigned", 5, 2,
         [](SliceFixture& f, int) { f.pixel_representation = 0, f.intercept = "-0.5"; }},
    };
    constexpr int kSlices = 4;
    for (const SeriesCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto samples_files = WriteSeries(dir / "samples", kSlices, c.rows, c.columns, c.vary);
        const auto floats_files = WriteSeries(dir / "floats", kSlices, c.rows, c.columns, c.vary);

        TFormMain samples;
        samples.OpenDialogDICOM.Choose(samples_files);
        samples.ButtonOpenDICOM.Click();
        ASSERT_EQ(samples.MatrixZ_D, kSlices);
        const Volume& held = samples.Volume_D;
        ASSERT_EQ(held.Holds(), Volume::Form::kSamples);
        EXPECT_EQ(held.HeldBytes(), size_t{2} * c.rows * c.columns * kSlices);

        // The view's and the save's reads, and single voxels, against the float import.
        const std::vector<float> expected = FloatImport(samples);
        const size_t slice_size = held.VoxelCount() / kSlices;
        std::vector<float> scratch;
        for (int32_t s = 0; s < kSlices; ++s) {
            // Whatever the buffer held before, every value is written.
            scratch.assign(slice_size, std::numeric_limits<float>::quiet_NaN());
            const float* values = held.SliceValues(s, scratch);
            ASSERT_EQ(Bits(values, slice_size), Bits(expected.data() + slice_size * s, slice_size)) << s;
            for (int32_t r = 0; r < held.Rows(); ++r)
                for (int32_t col = 0; col < held.Columns(); ++col)
                    ASSERT_EQ(std::bit_cast<uint32_t>(held.At(s, r, col)),
                              std::bit_cast<uint32_t>(expected[slice_size * s + r * held.Columns() + col]));
        }

        // The same series saved from floats made by the float import: the same pixel data.
        TFormMain floats;
        floats.OpenDialogDICOM.Choose(floats_files);
        floats.ButtonOpenDICOM.Click();
        const std::vector<float> reference = FloatImport(floats);
        floats.Volume_D.Build(floats.MatrixX_D, floats.MatrixY_D, floats.MatrixZ_D);
        std::copy(reference.begin(), reference.end(), floats.Volume_D.Slice(0));
        samples.ButtonSaveDICOM.Click();
        floats.ButtonSaveDICOM.Click();
        const size_t pixel_bytes = size_t{2} * c.rows * c.columns;
        const auto saved = SavedPixels(dir / "samples", pixel_bytes);
        EXPECT_EQ(saved.size(), size_t{kSlices});
        EXPECT_EQ(saved, SavedPixels(dir / "floats", pixel_bytes));
    }
}

// A loaded volume of C x R x S floats, each voxel its own value.
void FillLoaded(Volume& loaded, int32_t columns, int32_t rows, int32_t slices) {
    loaded.Build(columns, rows, slices);
    for (int32_t k = 0; k < slices; ++k)
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c) loaded.At(k, r, c) = float(k * 10000 + r * 100 + c) + 0.5f;
}

struct PlacementCase {
    const char* what;
    std::array<int, 3> axis;  // the file axis along the DICOM columns, rows and slices
    int column_step;
    int row_step;
    bool slices_backwards;  // DICOM slice 0 takes the last file slice along its axis
    int32_t pad_rows;
    int32_t pad_cols;
};

TEST(WindowVolume, APlacedViewReadsWhatThePlacedVolumeItReplacesHeld) {
    constexpr std::array<int32_t, 3> kDims = {5, 4, 3};  // loaded columns, rows, slices
    const std::vector<PlacementCase> cases = {
        {"as loaded, rows turned over", {0, 1, 2}, 1, 1, false, 0, 0},
        {"mirrored left-right", {0, 1, 2}, -1, -1, false, 0, 0},
        {"slices reversed", {0, 1, 2}, 1, -1, true, 0, 0},
        {"columns and rows swapped", {1, 0, 2}, -1, 1, false, 0, 0},
        {"sagittal: file slices along the columns", {2, 0, 1}, 1, -1, true, 0, 0},
        {"coronal: file slices along the rows", {0, 2, 1}, -1, 1, false, 0, 0},
        {"padded around the image (outside reads 0)", {0, 1, 2}, 1, -1, false, 2, 1},
        {"swapped and padded", {1, 2, 0}, -1, -1, true, 1, 3},
    };
    Volume loaded;
    FillLoaded(loaded, kDims[0], kDims[1], kDims[2]);
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.what);
        convert::Placement p;
        p.outcome = convert::PlacementOutcome::kPlaced;
        p.axis = c.axis;
        p.column_step = c.column_step;
        p.row_step = c.row_step;
        const int32_t columns = kDims[c.axis[0]], rows = kDims[c.axis[1]], slices = kDims[c.axis[2]];
        for (int32_t k = 0; k < slices; ++k) {
            std::array<int32_t, 3> origin{};
            origin[c.axis[0]] = c.column_step > 0 ? 0 : columns - 1;
            origin[c.axis[1]] = c.row_step > 0 ? 0 : rows - 1;
            origin[c.axis[2]] = c.slices_backwards ? slices - 1 - k : k;
            p.origins.push_back(origin);
        }
        const int32_t side = std::max(columns + 2 * c.pad_cols, rows + 2 * c.pad_rows);
        const convert::SliceLayout layout{side, c.pad_rows, c.pad_cols};

        // What the window built before: a zeroed volume filled slice by slice.
        const size_t slice_size = static_cast<size_t>(side) * static_cast<size_t>(side);
        std::vector<float> placed(slice_size * static_cast<size_t>(slices), 0.0f);
        const auto columns_loaded = static_cast<ptrdiff_t>(kDims[0]);
        const convert::VoxelSource source{loaded.Row(0, kDims[1] - 1),
                                          {1, -columns_loaded, columns_loaded * kDims[1]}};
        for (int32_t k = 0; k < slices; ++k)
            convert::FillPlacedSlice(p, source, k, rows, columns, layout, placed.data() + slice_size * k);

        Volume view;
        view.BuildPlaced(loaded, p, rows, columns, layout, side);
        ASSERT_EQ(view.Holds(), Volume::Form::kPlaced);
        EXPECT_EQ(view.HeldBytes(), 0u);
        ASSERT_EQ(view.Columns(), side);
        ASSERT_EQ(view.Rows(), side);
        ASSERT_EQ(view.Slices(), slices);
        const Volume& shown = view;  // read only: the form stays a view
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(reversed ? "after Swap SI" : "as placed");
            std::vector<float> slice(slice_size);
            for (int32_t k = 0; k < slices; ++k) {
                const float* want = placed.data() + slice_size * (reversed ? slices - 1 - k : k);
                slice.assign(slice_size, std::numeric_limits<float>::quiet_NaN());
                shown.ReadSlice(k, slice.data());
                ASSERT_EQ(Bits(slice.data(), slice_size), Bits(want, slice_size)) << k;
                for (int32_t r = 0; r < side; ++r)
                    for (int32_t col = 0; col < side; ++col)
                        ASSERT_EQ(shown.At(k, r, col), want[static_cast<size_t>(r) * side + col]) << k;
            }
            ASSERT_EQ(shown.Holds(), Volume::Form::kPlaced);
            view.ReverseSlices();
        }
        // Written to, the view becomes floats of its own; the loaded volume stays as it was.
        view.At(0, c.pad_rows, c.pad_cols) = -1.0f;
        EXPECT_EQ(view.Holds(), Volume::Form::kFloats);
        EXPECT_EQ(std::vector<float>(view.Slice(1), view.Slice(1) + slice_size),
                  std::vector<float>(placed.begin() + static_cast<ptrdiff_t>(slice_size),
                                     placed.begin() + static_cast<ptrdiff_t>(2 * slice_size)));
        EXPECT_EQ(std::as_const(loaded).At(0, 0, 0), 0.5f);
    }
}

TEST(WindowVolume, APlacementThatWouldReadBeyondTheLoadedVolumeIsRefused) {
    Volume loaded;
    FillLoaded(loaded, 4, 4, 2);
    convert::Placement p;
    p.outcome = convert::PlacementOutcome::kPlaced;
    p.axis = {0, 1, 2};
    p.origins = {{0, 3, 0}, {0, 3, 2}};  // a third slice the volume does not hold
    Volume view;
    view.Build(2, 2, 2);
    EXPECT_THROW(view.BuildPlaced(loaded, p, 4, 4, {4, 0, 0}, 4), std::runtime_error);
    EXPECT_EQ(view.Holds(), Volume::Form::kFloats);  // left as it was
    EXPECT_EQ(view.Slices(), 2);
    p.origins = {{0, 3, 0}, {0, 3, 1}};
    p.row_step = -1;
    p.column_step = -1;  // leftwards from column 0
    EXPECT_THROW(view.BuildPlaced(loaded, p, 4, 4, {4, 0, 0}, 4), std::runtime_error);
    p.outcome = convert::PlacementOutcome::kNotOnGrid;
    EXPECT_THROW(view.BuildPlaced(loaded, p, 4, 4, {4, 0, 0}, 4), std::runtime_error);
}

// The window with a study open holds its NIfTI volume as loaded (4 bytes a
// voxel), the placed volume as a view and the series as samples (2 bytes).
TEST(WindowVolume, AStudyOpenInTheWindowTakesAtMostSixBytesAVoxel) {
    TempDir dir;
    DemoStudyOptions options;
    options.size = 32;
    options.slices = 6;
    options.uid_root = "1.2.3.";
    const DemoStudy study = WriteDemoStudy(dir / "study", options);
    std::vector<std::string> files;
    for (const fs::path& file : study.dicom_files) files.push_back(file.string());
    for (const bool nifti_first : {true, false}) {
        SCOPED_TRACE(nifti_first ? "NIfTI first" : "series first");
        TFormMain form;
        auto open_nifti = [&] {
            form.OpenDialogNIFTI.Choose({study.nifti_file.string()});
            form.ButtonOpenNIFTY.Click();
        };
        auto open_dicom = [&] {
            form.OpenDialogDICOM.Choose(files);
            form.ButtonOpenDICOM.Click();
        };
        if (nifti_first) open_nifti();
        open_dicom();
        if (!nifti_first) open_nifti();
        ASSERT_TRUE(form.Placed_N);
        EXPECT_EQ(form.Volume_N.Holds(), Volume::Form::kPlaced);
        EXPECT_EQ(form.Volume_D.Holds(), Volume::Form::kSamples);
        const size_t voxels = size_t{32} * 32 * 6;
        EXPECT_EQ(form.Volume_N.HeldBytes() + form.AsLoaded_N.HeldBytes() + form.Volume_D.HeldBytes(),
                  6 * voxels);
        // Swap SI and drawing keep the forms.
        form.ButtonSwapSI.Click();
        form.ButtonSwapSI.Click();
        EXPECT_EQ(form.Volume_N.Holds(), Volume::Form::kPlaced);
        EXPECT_EQ(form.Volume_D.Holds(), Volume::Form::kSamples);
    }
}

}  // namespace
}  // namespace qv
