// "Open DICOM" on the window: which files go in, their order, the chosen
// volume, the square slices, the memo lines, the proposed series number, the
// Save DICOM rule, and refusals that leave the window as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/form_main.h"
#include "series/series_import.h"
#include "slice_fixture.h"
#include "test_support.h"
#include "ui/runtime.h"

namespace qv {
namespace {

using test::Ramp;
using test::SliceFixture;
using test::TempDir;

// A 4 x 4 slice whose samples all hold mark, with the given Instance Number.
SliceFixture Marked(int instance, uint16_t mark) {
    // The 16 samples fill the fixture's 4 x 4 image, so a test that changes the rows or columns
    // must also resize the samples. They are unsigned, so the mark comes back from the volume as
    // the same number and tells which file a slice came from.
    SliceFixture f;
    f.instance_number = std::to_string(instance);
    f.pixel_representation = 0;
    f.samples.assign(16, mark);
    return f;
}

// 0, 1, ... count - 1.
std::vector<int> Places(int count) {
    std::vector<int> places(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) places[static_cast<size_t>(i)] = i;
    return places;
}

// Each test gets its own folder and a window that has loaded nothing. A test writes its slices
// with Write, imports them with Open and compares the window's public fields. Several imports in
// one test act on the same window, so what one leaves behind is the starting state of the next.
class Import : public ::testing::Test {
protected:
    // Loops over cases reuse one name, which replaces the file of the case before.
    std::string Write(const SliceFixture& f, const std::string& name) { return WriteRaw(f.Bytes(), name); }
    std::string WriteRaw(const std::vector<uint8_t>& bytes, const std::string& name) {
        const std::string path = (dir / name).string();
        test::WriteBytes(path, bytes);
        return path;
    }
    // The choice is set first because the click handler asks the dialog for its files. An
    // exception from the import passes through to the test, which the refusal tests rely on.
    void Open(const std::vector<std::string>& files) {
        form.OpenDialogDICOM.Choose(files);
        form.ButtonOpenDICOM.Click();
    }
    // The memo grows with each import, so a test takes the line count before Open and passes it
    // here to see only what that import added.
    std::vector<std::string> NewLines(size_t before) const {
        const auto& lines = form.MemoDICOM.Lines();
        return {lines.begin() + static_cast<long>(before), lines.end()};
    }
    // The value of slice s at row r and column c.
    float At(int s, int r, int c) const { return form.Volume_D.At(s, r, c); }

    // Declared before the window, so it is destroyed after it: the folder outlives the form that
    // read from it.
    TempDir dir;
    TFormMain form;
};

TEST_F(Import, PicksEveryTotalthFileOfTheOrderedListForTheTargetVolume) {
    // Shuffled, so that the slices can only come out right if the import sorts them by Instance
    // Number.
    const int dialog_order[] = {3, 8, 1, 6, 2, 7, 5, 4};
    std::vector<std::string> files;
    // Indexed by Instance Number, 1 to 8; entry 0 stays empty.
    std::string path_of[9];
    for (const int instance : dialog_order) {
        path_of[instance] =
            Write(Marked(instance, static_cast<uint16_t>(100 * instance)), "f" + std::to_string(instance));
        files.push_back(path_of[instance]);
    }
    const struct {
        const char* target;
        std::vector<std::string> lines;
        int first_instance;
    } cases[] = {
        {"1", {"Matrix X:4", "Matrix Y:4", "Matrix Z:4", "1", "3", "5", "7"}, 1},
        {"2", {"Matrix X:4", "Matrix Y:4", "Matrix Z:4", "2", "4", "6", "8"}, 2},
    };
    // The progress bar's states (maximum, position) as they change.
    std::vector<std::pair<int, int>> progress;
    // A state reported twice in a row is kept once, so the list holds changes and not the number
    // of repaints.
    form.ProgressBar1.OnUpdate = [&](TControl&) {
        const std::pair<int, int> now{form.ProgressBar1.Max(), form.ProgressBar1.Position()};
        if (progress.empty() || progress.back() != now) progress.push_back(now);
    };
    for (const auto& c : cases) {
        form.EditTargetVolume.SetText(c.target);
        form.EditTotalVolume.SetText("2");
        const size_t before = form.MemoDICOM.Lines().size();
        // Moves the maximum away from the 8 that the previous case left, so that each import has
        // to set it itself. The record is cleared afterwards to keep this change out of it.
        form.ProgressBar1.SetMax(100);
        progress.clear();
        Open(files);
        // Every place of the ordered list, read or passed over, then back to 0.
        const std::vector<std::pair<int, int>> walked = {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4},
                                                         {8, 5}, {8, 6}, {8, 7}, {8, 0}};
        // The maximum is 8 and not 4: files of the other volume move the bar too, although they
        // give no slice.
        EXPECT_EQ(progress, walked) << "target " << c.target;
        EXPECT_EQ(NewLines(before), c.lines);
        ASSERT_EQ(form.MatrixZ_D, 4);
        ASSERT_EQ(form.SliceFiles_D.size(), 4u);
        for (int s = 0; s < 4; ++s) {
            // With two volumes, neighbouring slices are two places apart. For target 2, slice 1 is
            // instance 2 + 2 * 1 = 4, whose samples hold 400.
            const int instance = c.first_instance + 2 * s;
            EXPECT_EQ(form.SliceFiles_D[s], path_of[instance]);
            EXPECT_EQ(At(s, 3, 3), 100.0f * static_cast<float>(instance));
        }
        EXPECT_EQ(form.ProgressBar1.Max(), 8);
        EXPECT_EQ(form.ProgressBar1.Position(), 0);
    }
}

TEST_F(Import, OrdersByInstanceNumberKeepingTheDialogOrderOfEqualNumbers) {
    // The largest Instance Number a 32-bit integer holds; with 0 beside it the sort has to cope
    // with the full distance between them.
    const int32_t kMax = std::numeric_limits<int32_t>::max();
    const struct {
        std::vector<int32_t> numbers;    // in the dialog's order
        std::vector<int> dialog_places;  // of the files in slice order
    } cases[] = {
        {{5, 3, 9}, {1, 0, 2}},
        {{4, 2, 4}, {1, 0, 2}},
        {{2, -1, 0, -5}, {3, 1, 2, 0}},
        {{kMax, 0}, {1, 0}},  // no table of two thousand million entries
        {std::vector<int32_t>(20, 6), Places(20)},
    };
    // For 4, 2, 4 the file with 2 comes first and the two files with 4 keep their dialog order,
    // giving places 1, 0, 2. Negative numbers sort below 0. The twenty equal numbers are there
    // because an unstable sort may keep a short run in order by chance and still disturb a longer
    // one.
    for (const auto& c : cases) {
        std::vector<std::string> files;
        for (size_t i = 0; i < c.numbers.size(); ++i) {
            // The mark encodes the place in the dialog, 10 * place + 1. For 5, 3, 9 the first
            // slice is the file at place 1 and must read 11.
            SliceFixture f = Marked(0, static_cast<uint16_t>(10 * i + 1));
            f.instance_number = std::to_string(c.numbers[i]);
            files.push_back(Write(f, "n" + std::to_string(i)));
        }
        Open(files);
        ASSERT_EQ(form.MatrixZ_D, static_cast<int32_t>(c.numbers.size()));
        for (size_t s = 0; s < c.dialog_places.size(); ++s) {
            EXPECT_EQ(At(static_cast<int>(s), 0, 0), 10.0f * static_cast<float>(c.dialog_places[s]) + 1)
                << c.numbers[0] << " slice " << s;
            EXPECT_EQ(form.SliceFiles_D[s], files[c.dialog_places[s]]);
        }
    }
}

TEST_F(Import, FilesThatCannotBeReadAreSkippedWithAMemoLine) {
    // Each file below differs from a readable slice in one respect and has pixel data to match
    // where it needs it, so that the reason in the memo can only be the intended one.
    SliceFixture compressed = Marked(3, 1);
    compressed.transfer_syntax = test::kJpegLossless;
    SliceFixture palette = Marked(3, 1);
    palette.bits = 8;
    palette.photometric = "PALETTE COLOR";
    // One byte per sample fills 4 x 4 at 8 bits, so the palette is the reason and not a shortage
    // of data.
    palette.pixel_bytes = std::vector<uint8_t>(16, 1);
    SliceFixture twelve_bit = Marked(3, 1);
    twelve_bit.bits = 12;
    SliceFixture wide = Marked(3, 1);
    wide.bits = 32;
    wide.pixel_bytes = std::vector<uint8_t>(64, 1);
    SliceFixture frames = Marked(3, 1);
    frames.frames = "2";
    // Two whole frames of 16 samples: nothing is missing, and the frame count alone rules the file
    // out.
    frames.samples.assign(32, 1);
    SliceFixture short_pixels = Marked(3, 1);
    // One sample fewer than the 16 that 4 x 4 needs.
    short_pixels.samples.assign(15, 1);
    SliceFixture no_size = Marked(3, 1);
    no_size.rows = 0;
    SliceFixture slope_zero = Marked(3, 1);
    // A slope of 0 would turn every sample into the intercept and lose the image.
    slope_zero.slope = "0";

    const struct {
        std::vector<uint8_t> bytes;
        std::string reason;
    } cases[] = {
        {std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}, "not a DICOM image"},
        {palette.Bytes(), "palette colour image"},
        {twelve_bit.Bytes(), "12-bit pixels"},
        {wide.Bytes(), "32-bit pixels"},
        {compressed.Bytes(), "compressed pixel data"},
        {frames.Bytes(), "2 frames"},
        {short_pixels.Bytes(), "pixel data shorter than 4 x 4 samples"},
        {no_size.Bytes(), "no image size"},
        {slope_zero.Bytes(), "its Rescale Slope is 0"},
    };
    const std::string first = Write(Marked(1, 11), "first");
    const std::string last = Write(Marked(2, 22), "last");
    for (const auto& c : cases) {
        const std::string bad = WriteRaw(c.bytes, "bad");
        const size_t before = form.MemoDICOM.Lines().size();
        // The bad file stands between the good ones, so a skip that left a gap would show as a
        // third slice or as a black second one.
        Open({first, bad, last});
        // The Skipped line comes before the matrix lines, and the places count accepted files
        // only, hence 1 and 2.
        const std::vector<std::string> expected = {
            "Skipped: " + bad + " (" + c.reason + ")", "Matrix X:4", "Matrix Y:4", "Matrix Z:2", "1", "2"};
        EXPECT_EQ(NewLines(before), expected);
        EXPECT_EQ(form.SliceFiles_D, (std::vector<std::string>{first, last}));
        EXPECT_EQ(At(1, 0, 0), 22.0f);
    }
}

// A skipped image of the series' own series and size would have been one of
// its slices: the import keeps where it lies for the save. Files of another
// series or size, and files that are no DICOM image, never leave a gap.
TEST_F(Import, SkippedImagesOfTheSeriesAreKeptAsMissingSlices) {
    // Gives a copy of the slice a full geometry: a position z mm along the axis, axial orientation
    // and 1 mm pixels. A slice that does not pass through here has no place in space.
    auto placed = [](SliceFixture f, int z) {
        f.position = "0\\0\\" + std::to_string(z);
        f.orientation = "1\\0\\0\\0\\1\\0";
        f.pixel_spacing = "1\\1";
        return f;
    };
    // Instance 2 at z = 2 lies exactly between the two accepted slices at 1 and 3, the gap a save
    // has to know about.
    SliceFixture compressed = placed(Marked(2, 1), 2);
    compressed.transfer_syntax = test::kJpegLossless;
    SliceFixture eight_bit = Marked(4, 1);  // no place of its own
    eight_bit.bits = 8;
    eight_bit.photometric = "PALETTE COLOR";
    eight_bit.pixel_bytes = std::vector<uint8_t>(16, 1);
    // Differs from the compressed slice in its series UID alone, so the UID alone must keep it off
    // the list.
    SliceFixture other_series = compressed;
    other_series.series_uid = "1.2.3.4";
    // Same series and also compressed, but 6 x 6, so it could not have been a slice of this 4 x 4
    // series.
    SliceFixture other_size = placed(Marked(5, 1), 5);
    other_size.rows = other_size.columns = 6;
    other_size.transfer_syntax = test::kJpegLossless;
    // A file without an image size does not contradict the series' size and is still counted as a
    // missing slice.
    SliceFixture no_size = Marked(6, 1);
    no_size.rows = 0;

    const std::vector<std::string> files = {Write(placed(Marked(1, 11), 1), "a"),
                                            Write(compressed, "compressed"),
                                            Write(eight_bit, "eight_bit"),
                                            Write(other_series, "other_series"),
                                            Write(other_size, "other_size"),
                                            Write(no_size, "no_size"),
                                            WriteRaw(test::Bytes("hello\n"), "text"),
                                            Write(placed(Marked(3, 22), 3), "b")};
    Open(files);
    ASSERT_EQ(form.MatrixZ_D, 2);
    EXPECT_EQ(form.InstanceNumbers_D, (std::vector<int32_t>{1, 3}));
    // Of the six files left out, three are kept: the compressed one, the palette one and the one
    // without a size. The other series, the other size and the text file are not.
    const std::vector<convert::SkippedSlice>& skipped = form.SkippedSlices_D;
    ASSERT_EQ(skipped.size(), 3u);
    EXPECT_EQ(skipped[0].path, files[1]);
    EXPECT_EQ(skipped[0].reason, "compressed pixel data");
    EXPECT_EQ(skipped[0].instance_number, 2);
    // Stops the test here if there is no geometry, because the next line reads through it.
    ASSERT_TRUE(skipped[0].geometry);
    EXPECT_EQ(skipped[0].geometry->position[2], 2.0);
    EXPECT_EQ(skipped[1].path, files[2]);
    EXPECT_EQ(skipped[1].reason, "palette colour image");
    // Without a position in its header the skipped slice is still listed, only with no geometry.
    EXPECT_FALSE(skipped[1].geometry);
    EXPECT_EQ(skipped[2].path, files[5]);
}

// 8-bit samples, signed or not, give the values of their rescale, in a
// series of 16-bit files too.
TEST_F(Import, EightBitSamplesGiveTheirValues) {
    // The first five bytes sit at the edges of both readings: 0x7F is 127 either way, 0x80 is 128
    // or -128, and 0xFF is 255 or -1.
    const std::vector<uint8_t> bytes = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x02, 0x03, 0x04,
                                        0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
    const struct {
        int pixel_representation;
        std::vector<float> first;  // the values of the first five samples
    } cases[] = {
        {0, {-1, 1, 253, 255, 509}},
        {1, {-1, 1, 253, -257, -3}},
    };
    // Each value is 2 * sample - 1. Unsigned, 0x80 gives 2 * 128 - 1 = 255 and 0xFF gives 509;
    // signed, they give 2 * -128 - 1 = -257 and 2 * -1 - 1 = -3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixel_representation);
        SliceFixture eight = Marked(1, 0);
        eight.bits = 8;
        eight.pixel_representation = c.pixel_representation;
        eight.slope = "2";
        eight.intercept = "-1";
        eight.pixel_bytes = bytes;
        const std::string first = Write(eight, "eight" + std::to_string(c.pixel_representation));
        const std::string second = Write(Marked(2, 22), "sixteen" + std::to_string(c.pixel_representation));
        // The second file has 16 bits and no rescale of its own set here, so the sample width and
        // the rescale must be taken from each file and not once for the series.
        Open({first, second});
        ASSERT_EQ(form.MatrixZ_D, 2);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(At(0, i / 4, i % 4), c.first[static_cast<size_t>(i)]) << i;
        // The last byte, 0x0C, is 12 and gives 2 * 12 - 1 = 23.
        EXPECT_EQ(At(0, 3, 3), 23.0f);
        EXPECT_EQ(At(1, 3, 3), 22.0f);
    }
}

TEST_F(Import, FilesOfAnotherSizeAreLeftOutAndDoNotCount) {
    // The series takes the size most files hold; on a tie, the size of the
    // last of them. Files of another size are skipped before the count.
    const struct {
        std::vector<int> sides;  // square images, in the dialog's order
        int series_side;
    } cases[] = {
        {{4, 6, 4}, 4},    {{4, 4, 6}, 4},  // an odd file last does not decide the series
        {{6, 6, 4}, 6},    {{6, 4}, 4},     // a tie: the last file's size, as with one size only
        {{4, 6, 6, 4}, 4},
    };
    // In 4, 6, 6, 4 both sizes have two files and the last file is 4 x 4, so 4 wins. In 4, 4, 6
    // the count decides before the last file is looked at.
    for (const auto& c : cases) {
        std::vector<std::string> files, series_files, skipped;
        for (size_t i = 0; i < c.sides.size(); ++i) {
            const int side = c.sides[i];
            SliceFixture f = Marked(static_cast<int>(i) + 1, static_cast<uint16_t>(10 * (i + 1)));
            f.rows = f.columns = side;
            f.samples.assign(static_cast<size_t>(side * side), static_cast<uint16_t>(10 * (i + 1)));
            // Files of the other size carry another series number and byte order. If one of them
            // counted, the proposal would be 59 instead of 57, or the series would be taken for
            // big endian.
            f.series_number = side == c.series_side ? "7" : "9";
            f.little = side == c.series_side;
            files.push_back(Write(f, "f" + std::to_string(i)));
            if (side == c.series_side) {
                series_files.push_back(files.back());
            } else {
                const std::string size = std::to_string(side) + " x " + std::to_string(side);
                const std::string series =
                    std::to_string(c.series_side) + " x " + std::to_string(c.series_side);
                skipped.push_back("Skipped: " + files.back() + " (image size " + size +
                                  " differs from the series' " + series + ")");
            }
        }
        const size_t before = form.MemoDICOM.Lines().size();
        Open(files);
        const std::string side = std::to_string(c.series_side);
        std::vector<std::string> expected = skipped;
        expected.push_back("Matrix X:" + side);
        expected.push_back("Matrix Y:" + side);
        expected.push_back("Matrix Z:" + std::to_string(series_files.size()));
        // Places number the files of the series, not their instances: for sides 4, 6, 4 the
        // accepted instances 1 and 3 are listed as 1 and 2.
        for (size_t i = 0, place = 0; i < files.size(); ++i)
            if (c.sides[i] == c.series_side) expected.push_back(std::to_string(++place));
        EXPECT_EQ(NewLines(before), expected) << c.sides.size() << " files";
        EXPECT_EQ(form.SliceFiles_D, series_files);
        EXPECT_EQ(form.EditSeriesNumber.Text(), "57");
        EXPECT_TRUE(form.LittleEndian_D);
        // No mark is 0, so a black corner would mean a slice that was counted but never filled.
        for (int s = 0; s < form.MatrixZ_D; ++s) EXPECT_NE(At(s, 0, 0), 0.0f) << "slice " << s;
    }
}

TEST_F(Import, AChosenFileThatCannotBeReadRefusesTheImport) {
    // A missing slice must not become a series one slice short without a word.
    const std::string good = Write(Marked(1, 5), "good");
    const std::string folder = (dir / "folder").string();
    std::filesystem::create_directory(folder);
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {(dir / "missing").string(),
         (dir / "missing").string() + ": cannot be read: No such file or directory"},
        {folder, folder + ": cannot be read: it is a folder"},
    };
    for (const auto& c : cases) {
        const size_t lines = form.MemoDICOM.Lines().size();
        try {
            // A good slice and a file that would only be skipped come first, so the import has
            // already met both when it reaches the path it cannot read. Neither may leave a trace.
            Open({good, WriteRaw({'x'}, "text"), c.path});
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_EQ(form.MemoDICOM.Lines().size(), lines);
        // 12 slices is what a window holds before its first import, so these checks show that the
        // volume was not replaced.
        EXPECT_EQ(form.MatrixZ_D, 12);
        EXPECT_EQ(form.Volume_D.Slices(), 12);
        EXPECT_FALSE(form.LoadedDICOM);
        EXPECT_EQ(form.WorkDicom, nullptr);
    }
}

TEST_F(Import, AFileOfTwoGibIsOnlySkipped) {
    const std::string good = Write(Marked(1, 5), "good");
    const std::string huge = Write(Marked(2, 5), "huge");
    std::error_code error;
    // 2^31 bytes is one more than the largest signed 32-bit integer. The error code keeps a full
    // or limited disk from throwing, so the test can be passed over instead.
    std::filesystem::resize_file(huge, uint64_t{1} << 31, error);  // sparse on the usual file systems
    if (error) GTEST_SKIP() << "cannot make a 2 GiB file here";
    const size_t before = form.MemoDICOM.Lines().size();
    // Unlike a file that cannot be opened, one that is too large does not stop the import: the
    // good slice still loads.
    Open({good, huge});
    const std::vector<std::string> expected = {"Skipped: " + huge + " (2 GiB or more)", "Matrix X:4",
                                               "Matrix Y:4", "Matrix Z:1", "1"};
    EXPECT_EQ(NewLines(before), expected);
}

TEST_F(Import, AVolumeTheFilesCannotSupplyIsRefusedBeforeAnythingChanges) {
    // Each file holds its image's samples; the square padding may grow the
    // volume at most 16 times, unless it stays within 2^24 voxels. 65535 x 1
    // (132 KB) would need 16 GiB.
    const struct {
        int rows, columns;
        bool refused;
    } cases[] = {
        {65535, 1, true}, {1, 65535, true}, {8192, 1, true},    {4100, 256, true},
        {64, 1, false},   {1, 4096, false}, {4100, 257, false},
    };
    Open({Write(Marked(1, 5), "before")});
    // The growth is the longer side over the shorter. 4100 / 256 is just above 16 and 4100 / 257
    // just below, and both pad to 16810000 voxels, over 2^24 = 16777216, so the ratio decides. 64
    // x 1 grows 64 times but needs only 4096 voxels, and 1 x 4096 reaches exactly 2^24, which is
    // still allowed.
    for (const auto& c : cases) {
        SliceFixture f = Marked(1, 3);
        f.rows = c.rows;
        f.columns = c.columns;
        f.samples.assign(static_cast<size_t>(c.rows) * c.columns, 3);
        const std::string path = Write(f, "slice");
        const size_t lines = form.MemoDICOM.Lines().size();
        // Cleared by hand, since the import before has set it; true afterwards can then only come
        // from the import of this case.
        form.LoadedDICOM = false;
        if (!c.refused) {
            Open({path});
            EXPECT_EQ(form.MatrixX_D, std::max(c.rows, c.columns));
            EXPECT_TRUE(form.LoadedDICOM);
            // Puts the small 4 x 4 slice of value 5 back, because the checks after a refusal
            // expect to find it in the window.
            Open({Write(Marked(1, 5), "before")});
            continue;
        }
        try {
            Open({path, WriteRaw({'x'}, "text")});
            ADD_FAILURE() << c.rows << " x " << c.columns << " accepted";
        } catch (const std::runtime_error& error) {
            const std::string side = std::to_string(std::max(c.rows, c.columns));
            // Only the start of the message is compared, up to the opening bracket; what it says
            // inside the brackets is left open.
            EXPECT_EQ(std::string(error.what())
                          .rfind(path + ": its image of " + std::to_string(c.rows) + " x " +
                                     std::to_string(c.columns) + " would be padded to a volume of " + side +
                                     " x " + side + " x 1 (",
                                 0),
                      0u)
                << error.what();
        }
        EXPECT_EQ(form.MemoDICOM.Lines().size(), lines);  // not even the Skipped line of the text file
        EXPECT_EQ(form.MatrixX_D, 4);
        EXPECT_EQ(form.MatrixZ_D, 1);
        EXPECT_EQ(form.SliceFiles_D.size(), 1u);
        EXPECT_EQ(At(0, 0, 0), 5.0f);
        EXPECT_FALSE(form.LoadedDICOM);
    }
}

TEST_F(Import, TheLeftoverOfAnUnevenCountIsNotRead) {
    std::vector<std::string> files;
    for (int i = 1; i <= 5; ++i)
        files.push_back(Write(Marked(i, static_cast<uint16_t>(i)), "f" + std::to_string(i)));
    // Five files in two volumes give 5 / 2 = 2 slices each. Target 1 takes places 1 and 3; place 5
    // would be its third slice, so it is reported as left over and not read.
    form.EditTotalVolume.SetText("2");
    size_t before = form.MemoDICOM.Lines().size();
    Open(files);
    std::vector<std::string> expected = {
        "Matrix X:4", "Matrix Y:4", "Matrix Z:2",
        "1",          "3",          "Skipped: " + files[4] + " (5 files do not fill 2 volumes evenly)"};
    EXPECT_EQ(NewLines(before), expected);
    EXPECT_EQ(form.SliceFiles_D, (std::vector<std::string>{files[0], files[2]}));

    form.EditTargetVolume.SetText("2");
    before = form.MemoDICOM.Lines().size();
    Open(files);
    // For target 2 the next place after 4 would be 6, beyond the list, so this import has no
    // leftover to report.
    expected = {"Matrix X:4", "Matrix Y:4", "Matrix Z:2", "2", "4"};
    EXPECT_EQ(NewLines(before), expected);

    // A target beyond the total selects nothing.
    form.EditTargetVolume.SetText("3");
    before = form.MemoDICOM.Lines().size();
    Open(files);
    expected = {"Matrix X:4", "Matrix Y:4", "Matrix Z:2"};
    EXPECT_EQ(NewLines(before), expected);
    // The volume still has its two slices, but no file belongs to them: the names are empty and
    // the voxels 0. Code that walks SliceFiles_D has to expect empty names.
    EXPECT_EQ(form.SliceFiles_D, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(At(0, 0, 0), 0.0f);
}

TEST_F(Import, NonSquareImagesAreCentredInASquare) {
    const struct {
        int rows, columns;
        int32_t matrix, pad_rows, pad_cols;
    } cases[] = {
        {256, 192, 256, 0, 32},
        {192, 256, 256, 32, 0},
        {255, 256, 256, 0, 0},
        {5, 2, 5, 0, 1},
    };
    // The pad is half the difference, rounded down: (256 - 192) / 2 = 32, and 255 rows in 256 give
    // 0. For 5 x 2 it is 3 / 2 = 1, so one empty column lies before the image and two after it.
    // PadRows_D and PadCols_D hold the pad before the image only.
    for (const auto& c : cases) {
        SliceFixture f;
        f.rows = c.rows;
        f.columns = c.columns;
        f.pixel_representation = 0;
        // The ramp starts at 1 so that no image sample equals the 0 of the padding. The largest
        // image, 255 x 256, ends at 65280 and still fits in 16 unsigned bits.
        f.samples = Ramp(c.rows * c.columns, 1);
        Open({Write(f, "slice")});
        // The loops below index the volume by the expected side, so a wrong size must end the test
        // first.
        ASSERT_EQ(form.MatrixX_D, c.matrix);
        ASSERT_EQ(form.MatrixY_D, c.matrix);
        EXPECT_EQ(form.PadRows_D, c.pad_rows);
        EXPECT_EQ(form.PadCols_D, c.pad_cols);
        // Counts the wrong voxels so that a misplaced image gives one failure and not tens of
        // thousands.
        int wrong = 0;
        for (int r = 0; r < c.matrix; ++r) {
            for (int col = 0; col < c.matrix; ++col) {
                // Volume coordinates minus the pad are image coordinates. In the 5 x 2 case,
                // volume column 1 is image column 0, while columns 0, 3 and 4 fall outside and
                // must be 0.
                const int ir = r - c.pad_rows, ic = col - c.pad_cols;
                const bool inside = ir >= 0 && ir < c.rows && ic >= 0 && ic < c.columns;
                const float expected = inside ? static_cast<float>(1 + ir * c.columns + ic) : 0.0f;
                wrong += At(0, r, col) != expected;
            }
        }
        EXPECT_EQ(wrong, 0) << c.rows << " x " << c.columns;
    }
}

TEST_F(Import, FillsTheVolumeWithTheExactRescaledValues) {
    const struct {
        bool little, implicit;
        int representation;
        const char* slope;
        const char* intercept;
        uint16_t sample;
        float value;
    } cases[] = {
        {true, false, 1, nullptr, "-1024", 0xFFFF, -1025.0f},
        {true, false, 1, "1", "-1024", 5000, 3976.0f},
        {true, false, 0, "2", nullptr, 40000, 80000.0f},  // beyond 16 bits, no wrap
        {true, false, 0, "0.5", "0.25", 3, 1.75f},        // fractions kept
        {true, false, 0, "0.001", "-5", 6000, 1.0f},      // in double, as readers read the texts
        {false, false, 0, nullptr, nullptr, 0x8000, 32768.0f},
        {false, false, 1, nullptr, nullptr, 0x8000, -32768.0f},
        {true, true, 1, nullptr, "-1024", 0xFC00, -2048.0f},
    };
    // The value is sample * slope + intercept after the sample is read with its sign and byte
    // order. Signed 0xFFFF is -1, and with -1024 gives -1025; signed 0xFC00 is -1024 and gives
    // -2048; unsigned 40000 with slope 2 gives 80000.
    for (const auto& c : cases) {
        SliceFixture f;
        f.little = c.little;
        f.implicit = c.implicit;
        f.pixel_representation = c.representation;
        // A null leaves the fixture's own setting, which covers headers where only one of the two
        // is given.
        if (c.slope) f.slope = c.slope;
        if (c.intercept) f.intercept = c.intercept;
        // Rows of 19: whole vector lanes and single values behind them.
        f.rows = f.columns = 19;
        // 19 leaves a remainder of 3 for lanes of 4, 8 or 16 values. With the same sample
        // everywhere, any difference between the two ways of converting shows as a wrong voxel.
        f.samples.assign(19 * 19, c.sample);
        Open({Write(f, "slice")});
        EXPECT_EQ(form.LittleEndian_D, c.little);
        int wrong = 0;
        for (int r = 0; r < 19; ++r)
            for (int col = 0; col < 19; ++col) wrong += At(0, r, col) != c.value;
        EXPECT_EQ(wrong, 0) << c.sample;
    }
}

TEST_F(Import, ProposesTheLastAcceptedSeriesNumberPlusFifty) {
    SliceFixture seven = Marked(1, 1), three = Marked(9, 1);
    seven.series_number = "7";
    three.series_number = "3";
    // The last accepted file is meant in the dialog's order: "seven" has the lower Instance Number
    // and becomes the first slice, but it was chosen after "three" and so gives 7 + 50. The text
    // file behind it is not accepted and does not count.
    Open({Write(three, "three"), Write(seven, "seven"), WriteRaw({'x', 'y'}, "text")});
    EXPECT_EQ(form.EditSeriesNumber.Text(), "57");

    // With no file accepted: 50, no slice, and the image size of before.
    const size_t before = form.MemoDICOM.Lines().size();
    // An import where nothing is accepted is not an error: it empties the volume and still counts
    // as loaded.
    Open({WriteRaw({'x', 'y'}, "text")});
    EXPECT_EQ(form.EditSeriesNumber.Text(), "50");
    EXPECT_EQ(form.MatrixZ_D, 0);
    EXPECT_EQ(form.MatrixX_D, 4);
    EXPECT_TRUE(form.SliceFiles_D.empty());
    const std::vector<std::string> lines = NewLines(before);
    // One Skipped line and the three matrix lines; no place is listed.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "Matrix Z:0");
    EXPECT_TRUE(form.LoadedDICOM);
}

// Derived series lie in folders beside their templates: the number proposed
// is none of theirs, but the output folder's own, which the save replaces.
TEST_F(Import, ProposesNoNumberThatASeriesBesideHas) {
    SliceFixture seven = Marked(1, 1);
    seven.series_number = "7";
    const std::string file = Write(seven, "seven");
    // Writes a copy of the slice, with the given series number, into a folder next to the file
    // that Open chooses. The import has to look into those folders to know which numbers are
    // taken.
    auto beside = [&](const std::string& folder, const std::string& number) {
        std::filesystem::create_directories(dir / folder);
        SliceFixture derived = seven;
        derived.series_number = number;
        Write(derived, folder + "/derived");
    };
    beside("New_DICOM", "57");  // the output folder: replaced by the save
    // A folder whose name starts with a dot is passed over, so its 57 does not block the proposal.
    beside(".hidden", "57");
    Open({file});
    EXPECT_EQ(form.EditSeriesNumber.Text(), "57");
    // 7 + 50 = 57 is now taken by Smoothed and 58 by SEG, so the proposal moves up one at a time
    // to 59.
    beside("Smoothed", "57");
    beside("SEG", "58");
    // A file that is no DICOM image must not upset the search of the folder.
    WriteRaw({'x', 'y'}, "Smoothed/notes.txt");
    Open({file});
    EXPECT_EQ(form.EditSeriesNumber.Text(), "59");
    form.Labels.output_folder = "Smoothed";  // now New_DICOM is beside, and Smoothed is replaced
    Open({file});
    EXPECT_EQ(form.EditSeriesNumber.Text(), "59");
    // No folder of this name exists, so nothing is exempt: 57 is taken by New_DICOM and by
    // Smoothed, 58 by SEG.
    form.Labels.output_folder = "Masks";
    Open({file});
    EXPECT_EQ(form.EditSeriesNumber.Text(), "59");
    // Frees 58 while 57 stays taken, which shows that the folders are read anew at each import.
    std::filesystem::remove_all(dir / "SEG");
    Open({file});
    EXPECT_EQ(form.EditSeriesNumber.Text(), "58");
}

TEST_F(Import, AnImportThatAcceptsNoFileShowsAnEmptyBlackView) {
    // A visible slice comes first, since a view that was black from the start would pass the later
    // check without being redrawn. The ASSERT_LT below makes sure that it did show.
    Open({Write(Marked(1, 1000), "bright")});
    const auto black = [&] { return std::count(form.Pixels_D.begin(), form.Pixels_D.end(), uint8_t{0}); };
    ASSERT_LT(black(), static_cast<long>(form.Pixels_D.size()));

    Open({WriteRaw({'x', 'y'}, "text")});
    EXPECT_EQ(form.MatrixZ_D, 0);
    EXPECT_EQ(form.Volume_D.Slices(), 0);
    EXPECT_EQ(black(), static_cast<long>(form.Pixels_D.size()));
    // Still enabled, because with no NIfTI volume loaded there is no size to disagree with.
    EXPECT_TRUE(form.ButtonSaveDICOM.Enabled());
}

TEST_F(Import, AppliesTheSaveDicomRule) {
    const std::string file = Write(Marked(1, 1), "slice");
    const struct {
        bool nifti_loaded;
        int32_t nifti_x, nifti_z;
        bool enabled;
    } cases[] = {
        {false, 256, 12, true},
        {true, 4, 1, true},
        {true, 4, 2, false},
        {true, 5, 1, false},
    };
    // The fields are set by hand in place of loading a NIfTI file. The slice makes a 4 x 4 x 1
    // volume: the button is enabled when no NIfTI is loaded, whatever the sizes say, and otherwise
    // only when the sizes agree, so 4 x 4 x 2 and 5 x 4 x 1 disable it.
    for (const auto& c : cases) {
        form.LoadedNIFTI = c.nifti_loaded;
        form.MatrixX_N = c.nifti_x;
        form.MatrixY_N = 4;
        form.MatrixZ_N = c.nifti_z;
        // Starts from the opposite state, so the import has to set the button in every case, not
        // just leave it as it was.
        form.ButtonSaveDICOM.SetEnabled(!c.enabled);
        Open({file});
        EXPECT_EQ(form.ButtonSaveDICOM.Enabled(), c.enabled) << c.nifti_x << " " << c.nifti_z;
    }
}

TEST_F(Import, ErrorsAndCancelLeaveTheWindowAsItWas) {
    SliceFixture unparsable = Marked(2, 1);
    // Text where the header should hold a number, so reading the record raises a conversion error.
    unparsable.series_number = "abc";
    const std::string good = Write(Marked(1, 5), "good");
    const std::string bad = Write(unparsable, "bad");
    SliceFixture wide = Marked(1, 1);
    // 8 x 4 with its 32 samples is a readable image. It comes before the bad file in the last
    // case, so its size is already known when the error strikes and must not reach the window.
    wide.rows = 8;
    wide.samples.assign(32, 1);
    const std::string other_size = Write(wide, "wide");

    const struct {
        const char* target;
        const char* total;
        std::vector<std::string> files;
        std::string message_part;
    } cases[] = {
        {"1", "0", {good}, "Total Volume"},
        {"1", "-2", {good}, "Total Volume"},
        {"1", "x", {good}, ""},
        {"1 ", "1", {good}, ""},
        {"1", "1", {other_size, bad}, bad},  // a header number that does not parse names its file
    };
    // The two edit fields are refused when the total is below 1 or when the text is not purely a
    // number; the blank in "1 " is enough. All cases share one window, so a trace left by one
    // would also show in the next.
    for (const auto& c : cases) {
        form.EditTargetVolume.SetText(c.target);
        form.EditTotalVolume.SetText(c.total);
        const size_t lines = form.MemoDICOM.Lines().size();
        try {
            Open(c.files);
            ADD_FAILURE() << "no error for " << c.total;
        } catch (const EConvertError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
        }
        EXPECT_EQ(form.MemoDICOM.Lines().size(), lines);
        // 256 x 256 x 12 with nothing loaded is the state of a new window.
        EXPECT_EQ(form.MatrixX_D, 256);
        EXPECT_EQ(form.MatrixY_D, 256);
        EXPECT_EQ(form.MatrixZ_D, 12);
        EXPECT_EQ(form.Volume_D.Slices(), 12);
        EXPECT_EQ(form.SliceFiles_D.size(), 12u);
        EXPECT_FALSE(form.LoadedDICOM);
        EXPECT_FALSE(form.ButtonSaveDICOM.Enabled());
        EXPECT_EQ(form.WorkDicom, nullptr);
    }

    // Valid numbers again, so that only the cancelled dialog can be what stops the import.
    form.EditTargetVolume.SetText("1");
    form.EditTotalVolume.SetText("1");
    // A chooser that returns false acts as the user's Cancel; the click must then end quietly,
    // without an error.
    form.OpenDialogDICOM.Chooser = [](TOpenDialog&) { return false; };
    form.ButtonOpenDICOM.Click();
    EXPECT_EQ(form.MatrixZ_D, 12);
    EXPECT_FALSE(form.LoadedDICOM);
}

TEST_F(Import, ASecondImportAppendsBelowTheFirst) {
    const std::string file = Write(Marked(1, 1), "slice");
    Open({file});
    Open({file});
    // The heading is there before the first import and is not repeated; the second import adds its
    // own matrix lines and places and clears nothing.
    const std::vector<std::string> expected = {"DICOM Information", "Matrix X:4", "Matrix Y:4",
                                               "Matrix Z:1",        "1",          "Matrix X:4",
                                               "Matrix Y:4",        "Matrix Z:1", "1"};
    EXPECT_EQ(form.MemoDICOM.Lines(), expected);
}

}  // namespace
}  // namespace qv
