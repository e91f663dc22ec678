// The slices of a NIfTI volume that no usable template takes because files of
// the series were skipped. Written without them, the new series would be
// short of those slices without a word; so a save refuses them unless asked
// to write the rest (--allow-partial), and then says what it left out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nifti/nifti_geometry.h"
#include "pipeline/save_check.h"
#include "series/placement.h"
#include "series/series_import.h"

namespace qv::convert {

struct SliceHoles {
    std::vector<int32_t> slices;     // of the NIfTI volume, from 0, ascending
    int slice_axis = 2;              // the file axis they are counted along
    std::vector<std::string> files;  // the skipped files behind them, "NAME: why"
    // Taken as loaded: the slice of the volume as loaded (before a reversal)
    // of each DICOM slice; empty when DICOM slice s is slice s.
    std::vector<int32_t> loaded_slices;
    int64_t voxels = 0;  // the series' voxels the missing slices would have held
    bool Empty() const { return slices.empty(); }
};

// Placed on the series' grid: a skipped file that lies on the grid, inside
// the volume, where no template's slice lies, leaves that slice out. One
// that says no place of its own may lie on any slice that no template takes,
// so all of those are held out (the count is all there is to go by).
SliceHoles PlacedHoles(const NiftiGeometry& nifti, const Placement& placement, int32_t rows, int32_t columns,
                       const std::vector<SkippedSlice>& skipped);

// Taken as loaded, slice k of the volume is the k-th file by Instance Number.
// A volume with as many slices more than the series as files were skipped
// holds theirs too: each where its Instance Number puts it among the others
// (the last first when reversed). Otherwise there are none to tell.
SliceHoles AsLoadedHoles(int32_t nifti_slices, std::span<const int32_t> instance_numbers,
                         const std::vector<SkippedSlice>& skipped, bool reversed, int64_t slice_voxels);

// What a save knows of one volume for the decision below.
struct HoleSurvey {
    const std::vector<SkippedSlice>* skipped = nullptr;
    std::span<const int32_t> instance_numbers;  // of the volume's DICOM slices
    bool as_loaded = false;                     // the volume is the whole series (one volume of one)
};

// SaveRefusal with the holes: a placed volume's, or, where the volume as
// loaded is refused only for the slices skipped files would fill, those.
// Fills `holes`; returns the refusal ("nothing written: ...") or the empty
// text. Holes are refused unless allow_partial; `volume` names the volume
// ("the volume", "volume 2") and `written` counts the slices the save writes.
std::string VolumeRefusal(const SaveCheck& check, const HoleSurvey& survey, bool allow_partial,
                          const std::string& volume, int64_t written, SliceHoles& holes);

// "slices 1 and 2 of the volume have no usable template (IM01: compressed
// pixel data; IM02: colour image)"
std::string HolesText(const SliceHoles& holes, const std::string& volume);

// What the Values line adds when holes were left out: "2048 voxels not
// written (slices 1 and 2 of the volume have no usable template)"; empty
// without holes.
std::string NotWrittenText(const std::vector<SliceHoles>& holes, const std::vector<std::string>& volumes);

// "slice 3", "slices 1 and 2", "slices 1 to 4, 7 and 9", counted from 1.
std::string SliceListText(const std::vector<int32_t>& slices);

}  // namespace qv::convert
