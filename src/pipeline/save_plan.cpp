/*
 * Settles, between the import and the save, how NIfTI volumes pair with DICOM volumes, and throws
 * a finished message when they cannot. PlanNiftiVolumes fixes the division in the ImportPlan,
 * PlaceVolumes places and checks each volume over that division, and VolumeSliceSources turns the
 * placements into slice values on demand. Series slices are counted volume after volume, with
 * plan.slices to each, and the steps share that numbering. The sources keep references to the
 * plan, the series and the placements, which must outlive them.
 */
#include "pipeline/save_plan.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "nifti/nifti_reader.h"
#include "pipeline/save_check.h"
#include "pipeline/series_beside.h"
#include "pipeline/series_writer.h"
#include "ui/runtime.h"

namespace qv::convert {

void PlanNiftiVolumes(ImportPlan& plan, SeriesVolumeCounts& counts, NiftiReader& reader,
                      const std::string& name, PipelineSink& sink) {
    // A total the user gave must equal the file's volume count; without one, the files per
    // position must. A file of 4 volumes thus fits a series with 4 files at each position. A
    // chosen target volume is refused even then, since it names one volume and not all.
    const int32_t volumes = reader.Header().volumes;
    const bool series_of_n =
        counts.total_given ? plan.total == volumes : plan.positions.per_position == volumes;
    if (!series_of_n || counts.target_given)
        throw std::runtime_error(NiftiVolumeChoiceProblem(name, volumes, &counts));
    // Divides the files anew, which also resets plan.slices; a given total was already applied
    // when the plan was made.
    if (!counts.total_given) ChooseVolumes(plan, 1, volumes);
    plan.all_volumes = true;
    reader.SelectVolumes({0, volumes});
    // Must follow the new division, because it copies the plan's total; it also clears total_given
    // and target_given.
    counts = VolumeCounts(plan);
    sink.Line(NiftiVolumeLine(volumes, 0, volumes));
}

void RefuseWithoutUsableFiles(int64_t usable_files) {
    if (usable_files == 0) throw std::runtime_error("nothing written: no file of the series could be used");
}

// The file count is tested first, so a series without files gets the message about unusable files.
void RefuseWithoutSeries(const ImportPlan& plan) {
    RefuseWithoutUsableFiles(plan.count);
    if (plan.slices == 0) throw std::runtime_error("nothing written: no DICOM image was read");
}

// A default VolumePlacements has empty vectors, so the bounds test gives null for every volume.
// The pointer leads into the vector and holds only while that is not resized.
const Placement* VolumePlacements::PlacementOf(int32_t volume) const {
    const auto at = static_cast<size_t>(volume);
    return at < placed.size() && placed[at] ? &placements[at] : nullptr;
}

const SliceHoles* VolumePlacements::HolesOf(int32_t volume) const {
    const auto at = static_cast<size_t>(volume);
    return at < holes.size() && !holes[at].Empty() ? &holes[at] : nullptr;
}

VolumePlacements PlaceVolumes(const ImportPlan& plan, const ImportedSeries& series,
                              const SeriesVolumeCounts& counts, const NiftiGeometry& nifti,
                              bool place_by_geometry, bool swap_si, bool allow_partial, PipelineSink& sink) {
    // One pass per DICOM volume when all are written, else a single pass for the chosen one, whose
    // slices then start at 0.
    const int32_t volumes = plan.all_volumes ? plan.total : 1;
    VolumePlacements result;
    result.placements.resize(static_cast<size_t>(volumes));
    result.placed.assign(static_cast<size_t>(volumes), false);
    result.holes.resize(static_cast<size_t>(volumes));
    for (int32_t v = 0; v < volumes; ++v)
        result.names.push_back(volumes == 1 ? "the volume" : "volume " + IntToStr(v + 1));
    const bool oriented =
        nifti.orientation == NiftiOrientation::kSform || nifti.orientation == NiftiOrientation::kQform;
    std::vector<std::string> lines;  // each different line once
    for (int32_t v = 0; v < volumes; ++v) {
        // With 30 slices to a volume, v = 2 starts at series slice 60.
        const int32_t first = v * plan.slices;
        const auto at = static_cast<size_t>(v);
        Placement& placement = result.placements[at];
        if (place_by_geometry) {
            // Shared positions are looked for only when the file has an sform or qform, and before
            // this volume's grid is cut out for the placement.
            if (oriented) {
                if (std::string problem = SharedPositionProblem(series.grid, series.slice_files, first,
                                                                plan.slices, counts, ChoiceWords::kCommand);
                    !problem.empty())
                    throw std::runtime_error(problem);
            }
            placement = PlaceOnDicomGrid(nifti, VolumeGrid(series.grid, first, plan.slices));
            std::string line = GeometryLine(placement, nifti);
            // Volumes usually share one geometry, so a line already said is dropped; a differing
            // one is still reported.
            if (std::find(lines.begin(), lines.end(), line) == lines.end()) {
                sink.Line(line);
                lines.push_back(std::move(line));
            }
            // Any other outcome leaves the flag false, so PlacementOf gives null, while the check
            // below still sees the placement and its outcome.
            result.placed[at] = placement.outcome == PlacementOutcome::kPlaced;
        }
        // Null here means that placing by geometry was not asked for; a failed placement is passed
        // as it is, so the two cases stay distinct.
        const SaveCheck check{nifti,       place_by_geometry ? &placement : nullptr,
                              swap_si,     plan.survey.geometry,
                              plan.slices, series.grid.mosaic};
        const std::span<const int32_t> instance_numbers(series.instance_numbers);
        const HoleSurvey survey{
            &plan.survey.skipped_slices,
            instance_numbers.subspan(static_cast<size_t>(first), static_cast<size_t>(plan.slices)),
            plan.total == 1};
        SliceHoles& holes = result.holes[at];
        // Fills holes through the reference, so they can be read only after this call. The slice
        // total is multiplied in 64 bits to avoid overflow.
        if (const std::string refusal = VolumeRefusal(check, survey, allow_partial, result.names[at],
                                                      int64_t{plan.slices} * volumes, holes);
            !refusal.empty())
            throw std::runtime_error(refusal);
        if (!holes.Empty())
            sink.Line(std::string(kNotePrefix) + HolesText(holes, result.names[at]) + ": not written");
    }
    return result;
}

std::string NewSeriesNumberText(const std::optional<std::string>& given, int32_t templates_number,
                                const std::set<int64_t>& taken) {
    // A given number is returned as it stands, without the range test below.
    if (given) return *given;
    const int64_t number = FreeSeriesNumber(templates_number, taken);
    std::string text = IntToStr(number);
    if (IsSeriesNumberBeyondRange(text)) {
        // Only chooses the wording: with templates numbered 3, a result of 53 is plainly 50 more,
        // while 54 means that 53 was taken.
        const bool passed = number != int64_t{templates_number} + 50;
        throw std::runtime_error("nothing written: the new series number " + text + " (the templates' " +
                                 IntToStr(templates_number) + " plus 50" +
                                 (passed ? ", then past the numbers of the series beside them" : "") +
                                 ") is beyond the largest series number, " +
                                 IntToStr(int64_t{kLargestSeriesNumber}) + "; give --series-number");
    }
    return text;
}

// Without a reader, one source spans all the slice files, so per_source_ is their count and not
// the plan's slices per volume.
VolumeSliceSources::VolumeSliceSources(NiftiReader* reader, const VolumePlacements& placements, bool swap_si,
                                       const ImportPlan& plan, const ImportedSeries& series, TDicom*& work)
    : reader_(reader),
      placements_(placements),
      swap_si_(swap_si),
      plan_(plan),
      series_(series),
      work_(work),
      per_source_(reader ? plan.slices : static_cast<int32_t>(series.slice_files.size())),
      sources_(static_cast<size_t>(plan.all_volumes ? plan.total : 1)) {
    const auto volumes = static_cast<int32_t>(sources_.size());
    // Slices are read volume after volume, each volume's in the order they lie
    // in the file, so that a compressed file is inflated as it is read; one
    // whose slices cannot be had so (two DICOM slices from one file slice) is
    // inflated once, whole.
    streamed_ = reader_ != nullptr;
    for (int32_t v = 0; reader_ && v < volumes; ++v) {
        std::vector<int32_t> order =
            NiftiSlices::FileSliceOrder(placements_.PlacementOf(v), swap_si_, per_source_);
        // An empty order means this volume cannot be streamed. It falls back to plain order, and
        // the shared flag turns streaming off for every volume, not just this one.
        if (order.empty()) {
            streamed_ = false;
            order.resize(static_cast<size_t>(per_source_));
            std::iota(order.begin(), order.end(), 0);
        }
        // Shifts a volume's own slice numbers to series numbers: for v = 1 with 30 slices, the
        // order 29 to 0 becomes 59 to 30.
        for (const int32_t s : order) write_order_.push_back(v * per_source_ + s);
    }
    if (!reader_) {
        write_order_.resize(series.slice_files.size());
        std::iota(write_order_.begin(), write_order_.end(), 0);
    }
    // streamed_ must be final before the first source is made, because SourceOf hands it to each
    // NiftiSlices.
    if (reader_ && !streamed_) reader_->Inflate();
    SourceOf(0);
}

// With 30 slices to a source, s = 65 is slice 5 of volume 2. per_source_ must not be 0.
SliceValues VolumeSliceSources::Slice(int32_t s) {
    return SourceOf(s / per_source_).Slice(s % per_source_);
}

SliceSource& VolumeSliceSources::SourceOf(int32_t volume) {
    auto& source = sources_[static_cast<size_t>(volume)];
    // Each source is made once and kept, so later slices of the volume reuse it.
    if (source) return *source;
    const SeriesGeometry& geometry = plan_.survey.geometry;
    if (reader_) {
        // The DICOM volume counts from the start of the reader's selection: if the user chose
        // NIfTI volume 3, the selection starts at 2 and DICOM volume 0 reads 2 + 0.
        const SliceLayout layout{geometry.matrix_x, geometry.pad_rows, geometry.pad_cols};
        auto slices = std::make_unique<NiftiSlices>(
            *reader_, placements_.PlacementOf(volume), swap_si_, series_.grid.rows, series_.grid.columns,
            layout, geometry.matrix_y, true, reader_->Volumes().first + volume, streamed_);
        if (const SliceHoles* holes = placements_.HolesOf(volume))
            slices->SetLoadedSlices(holes->loaded_slices);
        source = std::move(slices);
    } else {
        source = std::make_unique<TemplateSlices>(series_, geometry, work_, nullptr);
    }
    return *source;
}

}  // namespace qv::convert
