// Which files of a series make which volume (by position where every file has
// one, else every total-th place), and the refusals of two files at one
// position and of a 4-D NIfTI file without a choice.
#include "series/series_volumes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dicom/dicom.h"

namespace qv::convert {
namespace {

// Files in Instance Number order, each at slice position z[i] (mm along the
// normal of an axial series of 0.5 mm pixels); a negative z: no position.
struct Series {
    std::vector<AcceptedFile> files;
    // Points into files, so it is filled only after the last push_back, when the elements no
    // longer move; a copied Series would still point into the one it was copied from.
    std::vector<const AcceptedFile*> ordered;
    explicit Series(const std::vector<double>& z) {
        files.reserve(z.size());
        for (size_t i = 0; i < z.size(); ++i) {
            auto record = std::make_shared<TDicom>();
            // A negative z leaves position, orientation and pixel spacing unset together, so the
            // record has no geometry to group by.
            if (z[i] >= 0) {
                // std::to_string writes six decimals, so 0.04 becomes "0.040000" and the small
                // offsets used below survive the way through text.
                record->ImagePositionPatient = {"-10", "-20", std::to_string(z[i])};
                record->ImageOrientationPatient = {"1", "0", "0", "0", "1", "0"};
                record->PixelSpacing = {"0.5", "0.5"};
            }
            AcceptedFile file;
            file.path = "IM" + std::to_string(i + 1);
            file.instance_number = static_cast<int32_t>(i + 1);
            file.copy.record = record;
            files.push_back(std::move(file));
        }
        for (const AcceptedFile& f : files) ordered.push_back(&f);
    }
};

// Turns the table's literal pairs into VolumeSlot values for comparison; an inner list needs two
// entries, since they are read without a bounds check.
std::vector<VolumeSlot> Slots(const std::vector<std::vector<int32_t>>& pairs) {
    std::vector<VolumeSlot> slots;
    for (const auto& p : pairs) slots.push_back({p[0], p[1]});
    return slots;
}

TEST(SeriesVolumes, VolumeKIsTheKthFileAtEachPositionElseEveryTotalThPlace) {
    struct Case {
        const char* name;
        std::vector<double> z;
        int32_t total;
        // Expected number of files at each position, or 0 where the positions give no common
        // number.
        int32_t per_position;
        // Equal total and per_position do not suffice for true: the one-volume case has 1 and 1
        // and still expects false.
        bool by_position;
        // Both count from 0, in file order. Where positions do not decide, file i gets volume i %
        // total and slice i / total: with a total of 3, file 4 goes to {1, 1}. A slice of -1 marks
        // a file left over because total does not divide the file count.
        std::vector<std::vector<int32_t>> slots;  // volume, slice per place
    };
    const Case cases[] = {
        {"volume after volume",
         {0, 2, 4, 0, 2, 4},
         2,
         2,
         true,
         {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}},
        // Interleaved: the same as every total-th place.
        {"interleaved", {0, 0, 2, 2, 4, 4}, 2, 2, true, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}}},
        {"positions that differ by less than a tenth of a pixel are one",
         {0, 2, 0.04, 2.04},
         2,
         2,
         true,
         {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {"one volume", {0, 2, 4}, 1, 1, false, {{0, 0}, {0, 1}, {0, 2}}},
        {"positions that do not hold total files each",
         {0, 2, 4, 0, 2, 4},
         3,
         2,
         false,
         {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
        {"irregular positions", {0, 2, 2, 4}, 2, 0, false, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"a file without a position", {0, -1, 0, 2}, 2, 0, false, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"a leftover", {0, 2, 4, 6, 8}, 2, 1, false, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Series series(c.z);
        const PositionGroups groups = GroupByPosition(series.ordered);
        EXPECT_EQ(groups.per_position, c.per_position);
        const VolumeAssignment a = AssignVolumes(groups, static_cast<int32_t>(c.z.size()), c.total);
        EXPECT_EQ(a.by_position, c.by_position);
        EXPECT_EQ(a.places, Slots(c.slots));
        // Integer division drops the leftover: 5 files with a total of 2 give 2 slices, and the
        // fifth file is the one whose slice is -1.
        EXPECT_EQ(a.slices, static_cast<int32_t>(c.z.size()) / c.total);
    }
}

// Sets the geometry as numbers, without the text elements that Series goes through, and keeps the
// order of z, so slice i belongs to names[i] in the test below.
DicomGrid GridOf(const std::vector<double>& z) {
    DicomGrid grid{4, 4, {}, {}};
    for (const double position : z) {
        SliceGeometry g;
        g.position = {-10, -20, position};
        g.row_direction = {1, 0, 0};
        g.column_direction = {0, 1, 0};
        g.row_spacing = g.column_spacing = 0.5;
        grid.slices.push_back(g);
    }
    return grid;
}

TEST(SeriesVolumes, TwoFilesAtOnePositionAreRefusedWithTheChoiceOnlyWhereItSucceeds) {
    const std::vector<std::string> names = {"A", "B", "C", "D"};
    const DicomGrid shared = GridOf({0, 2, 0, 2});
    // The files fall into two volumes of one file per position.
    SeriesVolumeCounts two{4, 2, 1, false, false};
    // A and C are files 0 and 2, both at z = 0. B and D collide at z = 2 as well, but the message
    // names only the first pair.
    EXPECT_EQ(
        SharedPositionProblem(shared, names, 0, 4, two, ChoiceWords::kCommand),
        "nothing written: A and C lie at one position, so both would take one NIfTI slice; the 4 files "
        "fall into 2 volumes of one file per position: choose one with --total-volume 2 --target-volume N "
        "(N from 1 to 2)");
    EXPECT_EQ(
        SharedPositionProblem(shared, names, 0, 4, two, ChoiceWords::kWindow),
        "nothing written: A and C lie at one position, so both would take one NIfTI slice; the 4 files "
        "fall into 2 volumes of one file per position: choose one with Total Volume 2 and Target Volume N "
        "(N from 1 to 2), then Open DICOM again");
    // Irregular positions: no choice would help.
    SeriesVolumeCounts irregular{4, 0, 1, false, false};
    EXPECT_EQ(
        SharedPositionProblem(GridOf({0, 2, 2, 4}), names, 0, 4, irregular, ChoiceWords::kCommand),
        "nothing written: B and C lie at one position, so both would take one NIfTI slice; a volume holds "
        "one file per position");
    // Each volume alone is fine; a slice without geometry is no placement's.
    EXPECT_EQ(SharedPositionProblem(shared, names, 0, 2, two, ChoiceWords::kCommand), "");
    // The two numbers are the first file and the file count: 2, 2 covers C and D, which lie at z =
    // 0 and z = 2 and do not collide.
    EXPECT_EQ(SharedPositionProblem(shared, names, 2, 2, two, ChoiceWords::kCommand), "");
    DicomGrid unplaced = shared;
    // Only D loses its geometry; A and C still share z = 0, yet the expected text is empty. One
    // slice without geometry silences the check for the whole range.
    unplaced.slices[3].reset();
    EXPECT_EQ(SharedPositionProblem(unplaced, names, 0, 4, two, ChoiceWords::kCommand), "");
}

TEST(SeriesVolumes, FourDimensionalNiftiWithoutAChoiceIsRefusedWithTheWaysThatWork) {
    const std::string base =
        "nothing written: f.nii holds 3 volumes; choose one with --nifti-volume T (T from 1 to 3)";
    // With null counts nothing is known of the series, so the text is the base alone, with no
    // advice on how to split it.
    EXPECT_EQ(NiftiVolumeChoiceProblem("f.nii", 3, nullptr), base);
    struct Case {
        SeriesVolumeCounts counts;
        std::string advice;
    };
    // The advice depends on whether the series can take the file's 3 volumes: 6 files make 3
    // volumes of 2, while 7 leave a remainder and get no advice. Where the series already falls
    // into 3 volumes, leaving out --target-volume is enough; the last row has 2, which does not
    // match.
    const Case cases[] = {
        {{6, 1, 1, false, false}, ""},  // one file per position: no volumes to write into
        {{6, 0, 1, false, false},
         ", or give --total-volume 3 to write each into its own DICOM volume of 2 files"},
        {{7, 0, 1, false, false}, ""},
        {{6, 3, 1, false, true}, ", or leave out --target-volume to write each into its own DICOM volume"},
        {{6, 0, 3, true, true}, ", or leave out --target-volume to write each into its own DICOM volume"},
        {{6, 2, 2, true, false}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NiftiVolumeChoiceProblem("f.nii", 3, &c.counts), base + c.advice);
    // The range includes its upper end: 3 of 3 passes and 4 is refused. For a file of one volume
    // the message leaves out the range.
    EXPECT_EQ(NiftiVolumeRangeProblem("f.nii", 3, 3), "");
    EXPECT_EQ(NiftiVolumeRangeProblem("f.nii", 3, 4), "--nifti-volume 4: f.nii holds 3 volumes (1 to 3)");
    EXPECT_EQ(NiftiVolumeRangeProblem("f.nii", 1, 2), "--nifti-volume 2: f.nii holds 1 volume");
    // The arguments are the file's volume count, the first volume taken, from 0, and how many are
    // taken: 5, 1, 1 reads "volume 2 of 5". A file of one volume needs no line, so the text is
    // empty.
    EXPECT_EQ(NiftiVolumeLine(1, 0, 1), "");
    EXPECT_EQ(NiftiVolumeLine(5, 1, 1), "volume 2 of 5");
    EXPECT_EQ(NiftiVolumeLine(5, 0, 5), "volumes 1 to 5 of 5, each into its own DICOM volume");
}

}  // namespace
}  // namespace qv::convert
