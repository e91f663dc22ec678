// What a save refuses, and a non-square series taken as loaded, driven
// through both drivers: the window's handlers headless and `quorvane convert`.
// Both must refuse the same volumes with the same one message, and write the
// same series where they write one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../nifti/nifti_fixture.h"
#include "app/form_main.h"
#include "dicom/dicom.h"
#include "output/output_file.h"
#include "slice_fixture.h"
#include "test_support.h"
#include "ui/application.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::SliceFixture;
using test::TempDir;

using test::kUidRoot;
constexpr double kX0 = -3.5, kY0 = 2.25;  // LPS mm of every slice's first pixel; slice k lies at z = k

// An axial series of 1 mm pixels 1 mm apart, file k (IM01 ...) at z = k with
// Instance Number k + 1; `without_position` names the files (from 0) whose
// Image Position (Patient) is left out.
struct SeriesShape {
    int32_t rows = 8;
    int32_t columns = 8;
    int32_t slices = 10;
    std::vector<int32_t> without_position;
    std::optional<std::string> image_type;
    std::vector<int32_t> at_previous_place;  // files placed where the file before them lies
    std::vector<int32_t> compressed;         // files whose pixel data is compressed (skipped)
};

std::string FileName(int32_t k) {
    return std::string("IM") + (k < 9 ? "0" : "") + std::to_string(k + 1);
}

SeriesShape Series(int32_t rows, int32_t columns, int32_t slices, std::vector<int32_t> without_position = {},
                   std::optional<std::string> image_type = std::nullopt) {
    return {rows, columns, slices, std::move(without_position), std::move(image_type), {}, {}};
}

void WriteSeries(const fs::path& folder, const SeriesShape& shape) {
    fs::create_directories(folder);
    for (int32_t k = 0; k < shape.slices; ++k) {
        SliceFixture f;
        f.rows = shape.rows;
        f.columns = shape.columns;
        f.instance_number = std::to_string(k + 1);
        f.samples = test::Ramp(shape.rows * shape.columns, static_cast<uint16_t>(100 * k));
        f.image_type = shape.image_type;
        f.orientation = "1\\0\\0\\0\\1\\0";
        f.pixel_spacing = "1\\1";
        if (std::find(shape.compressed.begin(), shape.compressed.end(), k) != shape.compressed.end())
            f.transfer_syntax = test::kJpegLossless;
        const bool at_previous = std::find(shape.at_previous_place.begin(), shape.at_previous_place.end(),
                                           k) != shape.at_previous_place.end();
        if (std::find(shape.without_position.begin(), shape.without_position.end(), k) ==
            shape.without_position.end())
            f.position = "-3.5\\2.25\\" + std::to_string(at_previous ? k - 1 : k);
        test::WriteBytes(folder / FileName(k), f.Bytes());
    }
}

// The RAS sform a converter writes for a series of `rows` rows: i along the
// columns, j up the rows (file rows bottom up), k along the slices.
std::array<float, 12> ConverterSform(int32_t rows) {
    return {-1, 0, 0, static_cast<float>(-kX0), 0, 1, 0, static_cast<float>(-(kY0 + rows - 1)), 0, 0, 1, 0};
}

// A NIfTI-1 file: value(i, j, k) for each file voxel, float32 or int16, with
// the sform when sform_code is set.
struct NiftiShape {
    std::array<int32_t, 3> dims{};
    int16_t sform_code = 0;
    std::array<float, 12> srow{};
    bool int16 = false;
    int32_t volumes = 1;  // a 4-D file above 1
};

NiftiShape Oriented(std::array<int32_t, 3> dims, const std::array<float, 12>& srow, bool int16 = false) {
    return {dims, 1, srow, int16};
}
NiftiShape Unoriented(std::array<int32_t, 3> dims, bool int16 = false) {
    return {dims, 0, {}, int16};
}

using VoxelValue = std::function<float(int32_t i, int32_t j, int32_t k)>;

float Distinct(int32_t i, int32_t j, int32_t k) {
    return static_cast<float>((7 * i + 13 * j + 101 * k) % 3000 - 1000);
}

void WriteNifti(const fs::path& path, const NiftiShape& shape, const VoxelValue& value = Distinct) {
    test::NiftiFixture n;
    n.dim[1] = shape.dims[0];
    n.dim[2] = shape.dims[1];
    n.dim[3] = shape.dims[2];
    if (shape.volumes > 1) {
        n.dim[0] = 4;
        n.dim[4] = shape.volumes;
    }
    n.datatype = shape.int16 ? 4 : 16;
    n.bitpix = shape.int16 ? 16 : 32;
    n.sform_code = shape.sform_code;
    std::copy(shape.srow.begin(), shape.srow.end(), n.srow);
    std::vector<float> floats;
    std::vector<int16_t> shorts;
    for (int32_t k = 0; k < shape.dims[2] * shape.volumes; ++k)
        for (int32_t j = 0; j < shape.dims[1]; ++j)
            for (int32_t i = 0; i < shape.dims[0]; ++i) {
                floats.push_back(value(i, j, k));
                shorts.push_back(static_cast<int16_t>(value(i, j, k)));
            }
    n.voxels = shape.int16 ? test::StoredBytes(shorts, false) : test::StoredBytes(floats, false);
    test::WriteBytes(path, n.Bytes());
}

std::vector<std::string> SeriesFiles(const fs::path& folder, int32_t slices) {
    std::vector<std::string> files;
    for (int32_t k = 0; k < slices; ++k) files.push_back((folder / FileName(k)).string());
    return files;
}

// The window: "Open NifTI", "Open DICOM", "Swap SI" when asked, then the
// save's handler run as a click is (even when the button is disabled, which
// is the window's first way to refuse), its errors caught by the application.
struct WindowSave {
    bool button_enabled = false;
    std::vector<std::string> shown;  // the application's error displays
};

WindowSave SaveInWindow(const fs::path& nifti, const fs::path& folder, int32_t slices, bool place,
                        bool swap_si = false, bool allow_partial = false) {
    TFormMain form(nullptr, std::string(kUidRoot));
    form.PlaceByGeometry = place;
    form.AllowPartial = allow_partial;
    form.OpenDialogNIFTI.Choose({nifti.string()});
    form.ButtonOpenNIFTY.Click();
    form.OpenDialogDICOM.Choose(SeriesFiles(folder, slices));
    form.ButtonOpenDICOM.Click();
    if (swap_si) form.ButtonSwapSI.Click();
    WindowSave save;
    save.button_enabled = form.ButtonSaveDICOM.Enabled();
    auto& application = Application();
    const auto shown_before = application.OnShowException;
    application.OnShowException = [&save](const std::string& message) { save.shown.push_back(message); };
    application.Run([&form] { form.ButtonSaveDICOMClick(&form); });
    application.OnShowException = shown_before;
    return save;
}

// `quorvane convert`: its exit status and what it wrote on stderr.
struct CommandRun {
    int status = 0;
    std::string errors;
};

CommandRun Convert(const fs::path& nifti, const fs::path& folder, const std::string& options = "") {
    const std::string command = std::string(QUORVANE_BINARY) + " convert --uid-root " + kUidRoot +
                                " --nifti '" + nifti.string() + "' " + options + " '" + folder.string() +
                                "' 2>&1 >/dev/null";
    CommandRun run;
    run.status = test::RunCommand(command, &run.errors);
    return run;
}

struct Refusal {
    const char* name;
    SeriesShape series;
    NiftiShape nifti;
    bool place = true;  // --geometry auto
    bool swap_si = false;
    bool button_enabled;  // the window's button: disabled for a size that is not the series'
    std::function<std::string(const fs::path& folder)> message;
};

TEST(SaveRefusals, TheWindowAndTheCommandRefuseTheSameVolumesWithOneMessage) {
    const auto converter = ConverterSform(8);
    std::array<float, 12> mirrored = converter;  // RAS as pipelines store it: i runs to the right
    mirrored[0] = 1;
    mirrored[3] = static_cast<float>(-kX0 - 7);
    auto shifted = mirrored;
    shifted[3] += 0.5f;  // half a voxel along i
    const float nan = std::nanf("");
    // i to the right along the rows, j along the slices, k down the columns; half a voxel off along i.
    const std::array<float, 12> resliced_off = {
        1, 0, 0, static_cast<float>(-kX0 - 6.5), 0, 0, -1, static_cast<float>(-kY0), 0, 1, 0, 0};
    const std::string in_path =
        "nothing written: the NIfTI header places the volume by its sform, but the "
        "DICOM series has no usable geometry (no readable Image Position (Patient): ";
    const std::string ignore_hint = "; --geometry ignore converts the volume as loaded";
    const Refusal cases[] = {
        {"one file of ten without a position, the volume in RAS order", Series(8, 8, 10, {3}),
         Oriented({8, 8, 10}, mirrored), true, false, true,
         [&](const fs::path& folder) { return in_path + (folder / "IM04").string() + ")" + ignore_hint; }},
        {"six files without a position: three named, the rest counted", Series(8, 8, 10, {0, 2, 4, 5, 7, 9}),
         Oriented({8, 8, 10}, converter), true, false, true,
         [&](const fs::path& folder) {
             return in_path + (folder / "IM01").string() + ", " + (folder / "IM03").string() + ", " +
                    (folder / "IM05").string() + " and 3 more files)" + ignore_hint;
         }},
        {"half a voxel off", Series(8, 8, 10), Oriented({8, 8, 10}, shifted), true, false, true,
         [&](const fs::path&) {
             return "nothing written: the NIfTI volume is not on the DICOM series' grid (largest distance "
                    "0.50 "
                    "mm; its voxel centres are not the series' pixel centres)" +
                    ignore_hint;
         }},
        {"resliced and off the grid: as loaded it is another size too", Series(8, 8, 10),
         Oriented({8, 10, 8}, resliced_off), true, false, false,
         [&](const fs::path&) {
             return std::string(
                 "nothing written: the NIfTI volume is not on the DICOM series' grid (largest distance 0.50 "
                 "mm; its voxel centres are not the series' pixel centres); as loaded, its size (8 x 10 x 8) "
                 "is "
                 "not the series' (8 x 8 x 10) either");
         }},
        {"an sform that cannot be used and no qform", Series(8, 8, 10),
         Oriented({8, 8, 10}, {nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}), true, false, true,
         [&](const fs::path&) {
             return "nothing written: the NIfTI header sets an orientation, but its orientation matrix is "
                    "singular or not finite" +
                    ignore_hint;
         }},
        {"\"Swap SI\" on a placed volume", Series(8, 8, 10), Oriented({8, 8, 10}, converter), true, true,
         true,
         [&](const fs::path&) {
             return std::string(
                 "nothing written: the placement by geometry already puts every slice at its position, and "
                 "\"Swap SI\" (--swap-si) would reverse them; click \"Swap SI\" again or leave --swap-si "
                 "out, "
                 "or give --geometry ignore");
         }},
        {"a mosaic against its slices", Series(32, 32, 1, {}, "ORIGINAL\\PRIMARY\\M\\ND\\MOSAIC"),
         Oriented({8, 8, 16}, ConverterSform(8)), true, false, false,
         [&](const fs::path&) {
             return std::string(
                 "nothing written: the NIfTI volume is 8 x 8 x 16 but the DICOM series is 32 x 32 x 1; their "
                 "sizes must agree (the series' Image Type says MOSAIC: each file tiles several slices in "
                 "one "
                 "image, which a volume of separate slices cannot fill)");
         }},
        {"a slice short, taken as loaded", Series(8, 8, 10), Oriented({8, 8, 9}, converter), false, false,
         false,
         [&](const fs::path&) {
             return std::string(
                 "nothing written: the NIfTI volume is 8 x 8 x 9 but the DICOM series is 8 x 8 x 10; their "
                 "sizes "
                 "must agree");
         }},
        {"a non-square series: both sizes it takes are named", Series(6, 8, 10), Unoriented({7, 6, 10}), true,
         false, false,
         [&](const fs::path&) {
             return std::string(
                 "nothing written: the NIfTI volume is 7 x 6 x 10 but the DICOM series is 8 x 6 x 10 (or 8 x "
                 "8 x "
                 "10 as a padded square); their sizes must agree");
         }},
        {"two files at one place",
         [] {
             SeriesShape shape = Series(8, 8, 10);
             shape.at_previous_place = {5};
             return shape;
         }(),
         Oriented({8, 8, 10}, mirrored), true, false, true,
         [&](const fs::path& folder) {
             return "nothing written: " + (folder / "IM05").string() + " and " + (folder / "IM06").string() +
                    " lie at one position, so both would take one NIfTI slice; a volume holds one file per "
                    "position";
         }},
        {"a 4-D file without a choice", Series(8, 8, 10),
         [&] {
             NiftiShape shape = Oriented({8, 8, 10}, mirrored);
             shape.volumes = 3;
             return shape;
         }(),
         true, false, true,
         [&](const fs::path& folder) {
             return "nothing written: " + (folder.parent_path() / "volume.nii").string() +
                    " holds 3 volumes; choose one with --nifti-volume T (T from 1 to 3)";
         }},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir / "series";
        WriteSeries(folder, c.series);
        WriteNifti(dir / "volume.nii", c.nifti);
        const std::string expected = c.message(folder);

        const WindowSave window =
            SaveInWindow(dir / "volume.nii", folder, c.series.slices, c.place, c.swap_si);
        EXPECT_EQ(window.button_enabled, c.button_enabled);
        ASSERT_EQ(window.shown.size(), 1u);
        EXPECT_EQ(window.shown[0], expected);

        std::string options = c.place ? "" : "--geometry ignore";
        if (c.swap_si) options += " --swap-si";
        const CommandRun command = Convert(dir / "volume.nii", folder, options);
        EXPECT_EQ(command.status, 1);
        EXPECT_EQ(command.errors, "quorvane convert: " + expected + "\n");
        EXPECT_FALSE(fs::exists(folder / "New_DICOM"));
    }
}

// The stored samples of the new file of a template.
std::vector<int16_t> StoredSamples(const fs::path& template_file) {
    const fs::path file = convert::OutputPath(template_file.string());
    TDicom record;
    record.GetFileInfo(file.string());
    const std::vector<uint8_t> bytes = test::ReadBytes(file);
    std::vector<int16_t> samples(static_cast<size_t>(record.Rows) * static_cast<size_t>(record.Columns));
    EXPECT_LE(static_cast<size_t>(record.PixelDataPos) + 2 * samples.size(), bytes.size());
    std::memcpy(samples.data(), bytes.data() + record.PixelDataPos, 2 * samples.size());
    return samples;
}

// Files of the series that cannot be read leave their NIfTI slices without a
// template: placed or taken as loaded, both drivers refuse with one message
// naming them, and with --allow-partial write every other file from its own
// NIfTI slice, saying what was left out.
TEST(SavePartial, SlicesOfSkippedFilesAreRefusedOrLeftOutWhenAllowed) {
    const struct {
        const char* name;
        NiftiShape nifti;
        bool place, swap_si;
        const char* slices;  // of the volume that have no template
    } runs[] = {
        {"placed", Oriented({8, 8, 6}, ConverterSform(8)), true, false, "slices 2 and 3"},
        {"as loaded", Unoriented({8, 8, 6}), true, false, "slices 2 and 3"},
        {"as loaded, reversed", Unoriented({8, 8, 6}), false, true, "slices 4 and 5"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        TempDir dir;
        const fs::path folder = dir / "series";
        SeriesShape shape = Series(8, 8, 6);
        shape.compressed = {1, 2};
        WriteSeries(folder, shape);
        WriteNifti(dir / "volume.nii", run.nifti);
        // Named in the order of their slices of the volume.
        const std::string im02 = (folder / "IM02").string() + ": compressed pixel data";
        const std::string im03 = (folder / "IM03").string() + ": compressed pixel data";
        const std::string skipped = "(" + (run.swap_si ? im03 + "; " + im02 : im02 + "; " + im03) + ")";
        const std::string refusal = std::string("nothing written: ") + run.slices +
                                    " of the volume have no usable template " + skipped +
                                    "; --allow-partial writes the other 4";
        const WindowSave window = SaveInWindow(dir / "volume.nii", folder, 6, run.place, run.swap_si);
        EXPECT_TRUE(window.button_enabled);
        EXPECT_EQ(window.shown, std::vector<std::string>{refusal});
        const std::string options =
            std::string(run.place ? "" : "--geometry ignore") + (run.swap_si ? " --swap-si" : "");
        const CommandRun command = Convert(dir / "volume.nii", folder, options);
        EXPECT_EQ(command.status, 1);
        EXPECT_NE(command.errors.find("quorvane convert: " + refusal + "\n"), std::string::npos)
            << command.errors;
        EXPECT_FALSE(fs::exists(folder / "New_DICOM"));

        // File k takes NIfTI slice k (reversed: 5 - k), rows bottom up.
        auto expect_written = [&] {
            for (const int32_t k : {0, 3, 4, 5}) {
                const int32_t z = run.swap_si ? 5 - k : k;
                std::vector<int16_t> samples;
                for (int32_t r = 0; r < 8; ++r)
                    for (int32_t c = 0; c < 8; ++c)
                        samples.push_back(static_cast<int16_t>(Distinct(c, 7 - r, z)));
                EXPECT_EQ(StoredSamples(folder / FileName(k)), samples) << k;
            }
            EXPECT_FALSE(fs::exists(convert::OutputPath((folder / "IM02").string())));
            fs::remove_all(folder / "New_DICOM");
        };
        const WindowSave partial = SaveInWindow(dir / "volume.nii", folder, 6, run.place, run.swap_si, true);
        ASSERT_TRUE(partial.shown.empty()) << partial.shown.front();
        expect_written();
        const CommandRun allowed = Convert(dir / "volume.nii", folder, options + " --allow-partial");
        EXPECT_EQ(allowed.status, 0) << allowed.errors;
        EXPECT_NE(allowed.errors.find(
                      "quorvane convert: warning: Values: all 256 voxels stored exactly; 128 voxels "
                      "not written (" +
                      std::string(run.slices) + " of the volume have no usable template)\n"),
                  std::string::npos)
            << allowed.errors;
        expect_written();
    }
}

// A non-square series taken as loaded (a volume without orientation, or
// --geometry ignore) takes a NIfTI volume of its stored images' own size as
// well as the hand-padded square one, with the same result: file row j is
// image row rows - 1 - j, as the loader shows it.
TEST(SaveAsLoaded, ANonSquareSeriesTakesItsOwnSizeAsTheSquareGivesIt) {
    struct Shape {
        const char* name;
        int32_t rows, columns, slices;
    };
    const Shape shapes[] = {
        {"a mammogram's shape, 4096 x 3328 at a 128th", 32, 26, 1},
        {"40 x 64 x 3", 64, 40, 3},
        {"wider than high", 40, 64, 3},
        {"an odd difference: the odd column goes behind", 10, 7, 2},
    };
    for (const Shape& shape : shapes) {
        for (const bool int16 : {false, true}) {
            SCOPED_TRACE(std::string(shape.name) + (int16 ? ", int16" : ", float32"));
            TempDir dir;
            const fs::path folder = dir / "series";
            WriteSeries(folder, Series(shape.rows, shape.columns, shape.slices));
            const int32_t side = std::max(shape.rows, shape.columns);
            const int32_t pad_rows = (side - shape.rows) / 2, pad_cols = (side - shape.columns) / 2;
            // The square as the window shows the series, written as a converter writes rows (bottom up):
            // the image lies from file row side - rows - pad_rows on; the padding holds what will not be
            // written.
            const int32_t pad_below = side - shape.rows - pad_rows;
            WriteNifti(dir / "true.nii", Unoriented({shape.columns, shape.rows, shape.slices}, int16));
            WriteNifti(dir / "square.nii", Unoriented({side, side, shape.slices}, int16),
                       [&](int32_t i, int32_t j, int32_t k) {
                           const int32_t c = i - pad_cols, r = j - pad_below;
                           const bool inside = c >= 0 && c < shape.columns && r >= 0 && r < shape.rows;
                           return inside ? Distinct(c, r, k) : 7777.0f;
                       });
            // An oriented true-size volume under --geometry ignore, on a series without geometry.
            const fs::path plain = dir / "plain";
            WriteSeries(plain, Series(shape.rows, shape.columns, shape.slices, {0}));
            WriteNifti(dir / "oriented.nii", Oriented({shape.columns, shape.rows, shape.slices},
                                                      ConverterSform(shape.rows), int16));

            std::vector<std::vector<int16_t>> expected;
            for (int32_t k = 0; k < shape.slices; ++k) {
                std::vector<int16_t> samples;
                for (int32_t r = 0; r < shape.rows; ++r)
                    for (int32_t c = 0; c < shape.columns; ++c)
                        samples.push_back(static_cast<int16_t>(Distinct(c, shape.rows - 1 - r, k)));
                expected.push_back(samples);
            }
            const struct {
                const char* nifti;
                fs::path series;
                bool place;
            } runs[] = {
                {"true.nii", folder, true}, {"square.nii", folder, true}, {"oriented.nii", plain, false}};
            for (const auto& run : runs) {
                SCOPED_TRACE(run.nifti);
                const WindowSave window = SaveInWindow(dir / run.nifti, run.series, shape.slices, run.place);
                EXPECT_TRUE(window.button_enabled);
                ASSERT_TRUE(window.shown.empty()) << window.shown.front();
                for (int32_t k = 0; k < shape.slices; ++k)
                    EXPECT_EQ(StoredSamples(run.series / FileName(k)), expected[size_t(k)]) << k;
                fs::remove_all(run.series / "New_DICOM");

                const CommandRun command =
                    Convert(dir / run.nifti, run.series, run.place ? "" : "--geometry ignore");
                EXPECT_EQ(command.status, 0) << command.errors;
                for (int32_t k = 0; k < shape.slices; ++k)
                    EXPECT_EQ(StoredSamples(run.series / FileName(k)), expected[size_t(k)]) << k;
                fs::remove_all(run.series / "New_DICOM");
            }
        }
    }
}

}  // namespace
}  // namespace qv
