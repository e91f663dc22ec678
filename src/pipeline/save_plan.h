// The decisions of a conversion between the import and the save, made once
// for both drivers: which NIfTI volumes go where, whether there is a series
// to write, where each volume is placed, the new series number, and where
// each slice's values come from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nifti/nifti_geometry.h"
#include "pipeline/series_pipeline.h"
#include "pipeline/slice_holes.h"
#include "pipeline/slice_sources.h"
#include "series/placement.h"
#include "series/series_volumes.h"

namespace qv {
class NiftiReader;
}

namespace qv::convert {

// A 4-D NIfTI file without a chosen volume: every volume is written into its
// own DICOM volume when the series holds as many (a total given, or files
// that fall into N volumes of one file per position), else it is refused
// (NiftiVolumeChoiceProblem). Recounts the volumes and says it in one line.
void PlanNiftiVolumes(ImportPlan& plan, SeriesVolumeCounts& counts, NiftiReader& reader,
                      const std::string& name, PipelineSink& sink);

// Every chosen file skipped (each said why): there is no series to take the
// volume. Throws "nothing written: no file of the series could be used".
void RefuseWithoutUsableFiles(int64_t usable_files);

// As above, and a series with no image read.
void RefuseWithoutSeries(const ImportPlan& plan);

// Where each DICOM volume of the series takes its NIfTI volume from, whether
// it was placed on the series' grid, and the slices of it that no usable
// template takes (left out with --allow-partial).
struct VolumePlacements {
    std::vector<Placement> placements;
    std::vector<bool> placed;
    std::vector<SliceHoles> holes;
    std::vector<std::string> names;                      // "the volume", or "volume 2" of several
    const Placement* PlacementOf(int32_t volume) const;  // null where not placed
    const SliceHoles* HolesOf(int32_t volume) const;     // null where none
    // What the Values line adds for the slices left out; empty without any.
    std::string NotWritten() const { return NotWrittenText(holes, names); }
};

// Places the NIfTI volume on the series' grid volume by volume (each
// different geometry line said once) when place_by_geometry, and refuses,
// throwing the message, two files at one place or a volume that may not be
// written (VolumeRefusal): also one with slices that no usable template
// takes, unless allow_partial (then a note names them).
VolumePlacements PlaceVolumes(const ImportPlan& plan, const ImportedSeries& series,
                              const SeriesVolumeCounts& counts, const NiftiGeometry& nifti,
                              bool place_by_geometry, bool swap_si, bool allow_partial, PipelineSink& sink);

// The new series' number: the one given, else the templates' plus 50 or,
// when a series beside the templates has that, the next number above it that
// none has (FreeSeriesNumber); refused when beyond the largest series number.
std::string NewSeriesNumberText(const std::optional<std::string>& given, int32_t templates_number,
                                const std::set<int64_t>& taken = {});

// Each DICOM volume's slices for the save: from the NIfTI file (placed or as
// loaded) or, without one, the templates' own values. A volume's source is
// made when its first slice is wanted, so that a compressed file is read in
// order; one that some volume wants in another order is inflated once, whole.
class VolumeSliceSources {
public:
    VolumeSliceSources(NiftiReader* reader, const VolumePlacements& placements, bool swap_si,
                       const ImportPlan& plan, const ImportedSeries& series, TDicom*& work);
    // DICOM slice s of the series, volume after volume. A compressed file
    // that runs opposite to the series is inflated slice by slice only when
    // the slices are asked for in WriteOrder(); otherwise they may come in any order.
    SliceValues Slice(int32_t s);
    // The series' slices, volume after volume, each volume's in the order its
    // slices lie in the NIfTI file.
    const std::vector<int32_t>& WriteOrder() const { return write_order_; }

private:
    SliceSource& SourceOf(int32_t volume);

    NiftiReader* reader_;
    const VolumePlacements& placements_;
    bool swap_si_;
    const ImportPlan& plan_;
    const ImportedSeries& series_;
    TDicom*& work_;
    int32_t per_source_;
    std::vector<std::unique_ptr<SliceSource>> sources_;
    std::vector<int32_t> write_order_;
    bool streamed_ = false;  // the slices are asked for in write_order_
};

}  // namespace qv::convert
