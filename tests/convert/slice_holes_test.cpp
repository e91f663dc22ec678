// The slices of a NIfTI volume that skipped files of the series leave
// without a template: found by the skipped files' own places when the volume
// is placed, by their Instance Numbers when it is taken as loaded, and the
// save's refusal that names them.
#include "pipeline/slice_holes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::convert {
namespace {

// An axial slice of 1 mm pixels at z, or a sagittal one through x = 0.
SliceGeometry Axial(double z) {
    SliceGeometry g;
    g.position = {0, 0, z};
    g.row_direction = {1, 0, 0};
    g.column_direction = {0, 1, 0};
    g.row_spacing = g.column_spacing = 1;
    return g;
}

SliceGeometry Sagittal() {
    SliceGeometry g = Axial(0);
    g.row_direction = {0, 1, 0};
    g.column_direction = {0, 0, -1};
    return g;
}

// A volume of 4 x 4 x `slices` voxels of 1 mm whose slice k lies at z = k.
NiftiGeometry Volume(int32_t slices) {
    NiftiGeometry n;
    n.orientation = NiftiOrientation::kSform;
    n.dims = {4, 4, slices};
    n.voxel_to_lps.m = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    return n;
}

// The volume placed on a series whose files lie at the given z.
Placement PlacedOn(const NiftiGeometry& nifti, const std::vector<double>& zs) {
    DicomGrid grid{4, 4, {}, {}, false};
    for (const double z : zs) grid.slices.push_back(Axial(z));
    return PlaceOnDicomGrid(nifti, grid);
}

SkippedSlice Skipped(const std::string& name, std::optional<SliceGeometry> geometry,
                     int32_t instance_number = 0) {
    return {name, "compressed pixel data", instance_number, geometry};
}

TEST(SliceHoles, APlacedVolumeMissesTheSlicesWhereSkippedFilesOfTheSeriesLie) {
    const struct {
        const char* name;
        std::vector<double> series;  // z of the templates' slices
        std::vector<SkippedSlice> skipped;
        std::vector<int32_t> holes;
        std::vector<std::string> named;
    } cases[] = {
        {"two files skipped in front",
         {2, 3},
         {Skipped("IM1", Axial(0)), Skipped("IM2", Axial(1))},
         {0, 1},
         {"IM1: compressed pixel data", "IM2: compressed pixel data"}},
        {"one between", {0, 1, 3, 4}, {Skipped("IM3", Axial(2))}, {2}, {"IM3: compressed pixel data"}},
        {"beyond the volume: nothing of it is lost", {0, 1}, {Skipped("IM9", Axial(7))}, {}, {}},
        {"at a slice a template takes (another volume's file)", {0, 1}, {Skipped("IM2", Axial(1))}, {}, {}},
        {"between two slices of the volume", {0, 1}, {Skipped("IM3", Axial(2.5))}, {}, {}},
        {"another orientation", {0, 1}, {Skipped("LOC", Sagittal())}, {}, {}},
        // With no place of its own, the file may lie on any slice no template takes.
        {"no place, slices free",
         {1, 2},
         {Skipped("IM7", std::nullopt)},
         {0, 3, 4, 5},
         {"IM7: compressed pixel data"}},
        {"no place, every slice taken", {0, 1, 2, 3, 4, 5}, {Skipped("IM7", std::nullopt)}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NiftiGeometry nifti = Volume(6);
        const Placement placement = PlacedOn(nifti, c.series);
        ASSERT_EQ(placement.outcome, PlacementOutcome::kPlaced) << placement.reason;
        const SliceHoles holes = PlacedHoles(nifti, placement, 4, 4, c.skipped);
        EXPECT_EQ(holes.slices, c.holes);
        EXPECT_EQ(holes.files, c.named);
        EXPECT_EQ(holes.voxels, 16 * static_cast<int64_t>(c.holes.size()));
        EXPECT_TRUE(holes.loaded_slices.empty());
    }
}

TEST(SliceHoles, AsLoadedTheSkippedFilesTakeTheirPlacesByInstanceNumber) {
    const std::vector<SkippedSlice> skipped = {Skipped("IM2", std::nullopt, 2),
                                               Skipped("IM5", std::nullopt, 5)};
    const std::vector<int32_t> series = {1, 3, 4, 6};  // the templates' Instance Numbers, in slice order
    const SliceHoles holes = AsLoadedHoles(6, series, skipped, false, 16);
    EXPECT_EQ(holes.slices, (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(holes.loaded_slices, (std::vector<int32_t>{0, 2, 3, 5}));
    EXPECT_EQ(holes.voxels, 32);
    // Reversed, the volume's slices run the other way; the DICOM slices still
    // take the k-th of all files, counted before the reversal.
    const SliceHoles reversed = AsLoadedHoles(6, series, skipped, true, 16);
    EXPECT_EQ(reversed.slices, (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(reversed.files,
              (std::vector<std::string>{"IM5: compressed pixel data", "IM2: compressed pixel data"}));
    EXPECT_EQ(reversed.loaded_slices, holes.loaded_slices);
    // A volume of another slice count does not hold the skipped files' slices.
    EXPECT_TRUE(AsLoadedHoles(5, series, skipped, false, 16).Empty());
    EXPECT_TRUE(AsLoadedHoles(4, series, {}, false, 16).Empty());
}

TEST(SliceHoles, TheSaveRefusesHolesUnlessAllowedAndNamesThem) {
    const std::vector<SkippedSlice> skipped = {Skipped("IM1", Axial(0), 1), Skipped("IM2", Axial(1), 2)};
    const std::vector<int32_t> series = {3, 4};
    const SeriesGeometry square = SquareGeometry(4, 4);
    const std::string refusal =
        "nothing written: slices 1 and 2 of the volume have no usable template (IM1: compressed pixel data; "
        "IM2: compressed pixel data); --allow-partial writes the other 2";

    // Placed: the series lies at z = 2 and 3 of a volume of 4 slices.
    const NiftiGeometry nifti = Volume(4);
    const Placement placement = PlacedOn(nifti, {2, 3});
    const SaveCheck placed{nifti, &placement, false, square, 2, false};
    const HoleSurvey survey{&skipped, series, true};
    SliceHoles holes;
    EXPECT_EQ(VolumeRefusal(placed, survey, false, "the volume", 2, holes), refusal);
    EXPECT_EQ(VolumeRefusal(placed, survey, true, "the volume", 2, holes), "");
    EXPECT_EQ(holes.slices, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(NotWrittenText({holes}, {"the volume"}),
              "32 voxels not written (slices 1 and 2 of the volume have no usable template)");

    // As loaded, the same volume without orientation: refused for the holes
    // rather than for its size, and written from slices 3 and 4 when allowed.
    NiftiGeometry unoriented = Volume(4);
    unoriented.orientation = NiftiOrientation::kNone;
    const SaveCheck as_loaded{unoriented, nullptr, false, square, 2, false};
    EXPECT_EQ(VolumeRefusal(as_loaded, survey, false, "the volume", 2, holes), refusal);
    EXPECT_EQ(VolumeRefusal(as_loaded, survey, true, "the volume", 2, holes), "");
    EXPECT_EQ(holes.loaded_slices, (std::vector<int32_t>{2, 3}));
    // Not the whole series (one volume of several), or another size as well:
    // the size is refused as it always was.
    const HoleSurvey of_several{&skipped, series, false};
    EXPECT_EQ(VolumeRefusal(as_loaded, of_several, true, "the volume", 2, holes),
              "nothing written: the NIfTI volume is 4 x 4 x 4 but the DICOM series is 4 x 4 x 2; their sizes "
              "must agree");
    EXPECT_TRUE(holes.Empty());
    unoriented.dims = {5, 4, 4};
    EXPECT_EQ(
        VolumeRefusal({unoriented, nullptr, false, square, 2, false}, survey, true, "the volume", 2, holes),
        "nothing written: the NIfTI volume is 5 x 4 x 4 but the DICOM series is 4 x 4 x 2; their sizes "
        "must agree");
    // Without skipped files, nothing changes.
    EXPECT_EQ(VolumeRefusal(placed, HoleSurvey{}, false, "the volume", 2, holes), "");
    EXPECT_TRUE(holes.Empty());
}

TEST(SliceHoles, SliceListsAndFilesAreShort) {
    const struct {
        std::vector<int32_t> slices;
        const char* text;
    } lists[] = {
        {{2}, "slice 3"},
        {{0, 1}, "slices 1 and 2"},
        {{0, 1, 4}, "slices 1, 2 and 5"},
        {{0, 1, 2, 3, 7, 9, 10, 11}, "slices 1 to 4, 8 and 10 to 12"},
    };
    for (const auto& c : lists) EXPECT_EQ(SliceListText(c.slices), c.text);

    SliceHoles holes;
    holes.slices = {0, 1, 2, 3, 4};
    holes.slice_axis = 0;
    for (const char* name : {"A", "B", "C", "D", "E"})
        holes.files.push_back(std::string(name) + ": 8-bit pixels");
    EXPECT_EQ(
        HolesText(holes, "volume 2"),
        "slices 1 to 5 of volume 2 (along its i axis) have no usable template (A: 8-bit pixels; B: 8-bit "
        "pixels; C: 8-bit pixels; and 2 more skipped files)");
}

}  // namespace
}  // namespace qv::convert
