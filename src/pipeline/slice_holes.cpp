/*
 * Works out which slices of a NIfTI volume are left without a template because series files were
 * skipped, and words the result for the user. VolumeRefusal decides: it starts from SaveRefusal's
 * verdict, takes the holes from PlacedHoles for a volume placed on the DICOM grid or from
 * AsLoadedHoles for one taken in loaded order, and turns them into a refusal unless a partial save
 * is allowed. HolesText and NotWrittenText both name slices through SliceListText, where slices
 * held from 0 become numbers from 1. No state is kept between calls.
 */
#include "pipeline/slice_holes.h"

#include <algorithm>
#include <set>
#include <utility>

#include "ui/runtime.h"

namespace qv::convert {
namespace {

constexpr char kAxisName[3] = {'i', 'j', 'k'};

// A few skipped files named with their reasons, the rest counted.
std::string FilesText(const std::vector<std::string>& files) {
    constexpr size_t kNamed = 3;
    // Four files are all named, since "and 1 more" would take the place of a name. Five give three
    // names and "and 2 more skipped files", so the count is at least 2 and the plural fits.
    const size_t named = files.size() <= kNamed + 1 ? files.size() : kNamed;
    std::string text;
    for (size_t i = 0; i < named; ++i) text += (i > 0 ? "; " : "") + files[i];
    if (const size_t more = files.size() - named; more > 0)
        text += "; and " + std::to_string(more) + " more skipped files";
    return text;
}

// "slices 1 and 2 of the volume", with the axis when it is not the file's slices'.
std::string HoleSlicesText(const SliceHoles& holes, const std::string& volume) {
    std::string text = SliceListText(holes.slices) + " of " + volume;
    if (holes.slice_axis != 2) text += std::string(" (along its ") + kAxisName[holes.slice_axis] + " axis)";
    return text;
}

void AddFile(SliceHoles& holes, const SkippedSlice& file) {
    holes.files.push_back(file.path + ": " + file.reason);
}

}  // namespace

SliceHoles PlacedHoles(const NiftiGeometry& nifti, const Placement& placement, int32_t rows, int32_t columns,
                       const std::vector<SkippedSlice>& skipped) {
    SliceHoles holes;
    const int axis = placement.axis[2];
    holes.slice_axis = axis;
    // A set, so two templates on one slice count once; a plain count could call the volume full
    // while a slice still lacks a template.
    std::set<int32_t> taken;
    for (const auto& origin : placement.origins) taken.insert(origin[static_cast<size_t>(axis)]);
    if (static_cast<int64_t>(taken.size()) >= nifti.dims[static_cast<size_t>(axis)]) return {};
    std::set<int32_t> missing;
    bool placeless = false;
    for (const SkippedSlice& file : skipped) {
        if (!file.geometry) {
            // This file has no place to test, so it is only noted here, and the loop further down
            // holds out each untaken slice. With 5 slices and templates on 0, 1 and 3, those are 2
            // and 4.
            placeless = true;
            AddFile(holes, file);
            continue;
        }
        // The file's slice alone on the volume: placed only when it lies on the
        // grid, with the series' axes, and wholly inside the volume.
        DicomGrid own{rows, columns, {file.geometry}, {}, false};
        const Placement at = PlaceOnDicomGrid(nifti, own);
        if (at.outcome != PlacementOutcome::kPlaced || at.axis != placement.axis) continue;
        const int32_t slice = at.origins.front()[static_cast<size_t>(axis)];
        // A skipped file on a slice that a template already takes leaves no hole and is not named.
        // Two skipped files on the same free slice make one hole, but both are named.
        if (taken.count(slice) > 0) continue;
        missing.insert(slice);
        AddFile(holes, file);
    }
    if (placeless) {
        for (int32_t k = 0; k < nifti.dims[static_cast<size_t>(axis)]; ++k)
            if (taken.count(k) == 0) missing.insert(k);
    }
    if (missing.empty()) return {};
    holes.slices.assign(missing.begin(), missing.end());
    holes.voxels = static_cast<int64_t>(holes.slices.size()) * rows * columns;
    return holes;
}

SliceHoles AsLoadedHoles(int32_t nifti_slices, std::span<const int32_t> instance_numbers,
                         const std::vector<SkippedSlice>& skipped, bool reversed, int64_t slice_voxels) {
    const size_t all = instance_numbers.size() + skipped.size();
    // Files can be lined up with slices by rank only when the counts match exactly. A negative
    // slice count is taken as 0, so it cannot wrap to a huge size_t.
    if (skipped.empty() || static_cast<size_t>(std::max(nifti_slices, 0)) != all) return {};
    // Every file by Instance Number, the series' slices first among equals.
    struct Entry {
        int32_t instance_number;
        int32_t slice;  // DICOM slice, or -1 - k for skipped file k
    };
    std::vector<Entry> entries;
    entries.reserve(all);
    for (size_t s = 0; s < instance_numbers.size(); ++s)
        entries.push_back({instance_numbers[s], static_cast<int32_t>(s)});
    for (size_t k = 0; k < skipped.size(); ++k)
        entries.push_back({skipped[k].instance_number, -1 - static_cast<int32_t>(k)});
    // The sort has to be stable: the series' slices were added first, and only that keeps them
    // ahead of a skipped file with the same Instance Number.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.instance_number < b.instance_number; });
    SliceHoles holes;
    holes.loaded_slices.resize(instance_numbers.size());
    std::vector<std::pair<int32_t, const SkippedSlice*>> missing;
    // Rank is the slice as loaded. Instance Numbers 1, 2 and 4 with a skipped 3 give loaded_slices
    // 0, 1, 3 and a hole at slice 2, or at 4 - 1 - 2 = 1 when reversed.
    for (size_t rank = 0; rank < entries.size(); ++rank) {
        const auto slice = static_cast<int32_t>(rank);
        if (entries[rank].slice >= 0) {
            // Stored before the reversal, unlike the missing slices, so whoever reads it has to
            // apply the reversal.
            holes.loaded_slices[static_cast<size_t>(entries[rank].slice)] = slice;
        } else {
            const SkippedSlice& file = skipped[static_cast<size_t>(-1 - entries[rank].slice)];
            missing.emplace_back(reversed ? nifti_slices - 1 - slice : slice, &file);
        }
    }
    // A reversal leaves the slices descending, and SliceListText finds runs only in ascending
    // ones. Ranks differ, so the pointers never decide the order.
    std::sort(missing.begin(), missing.end());
    for (const auto& [slice, file] : missing) {
        holes.slices.push_back(slice);
        AddFile(holes, *file);
    }
    holes.voxels = static_cast<int64_t>(holes.slices.size()) * slice_voxels;
    return holes;
}

std::string VolumeRefusal(const SaveCheck& check, const HoleSurvey& survey, bool allow_partial,
                          const std::string& volume, int64_t written, SliceHoles& holes) {
    holes = {};
    std::string refusal = SaveRefusal(check);
    const bool placed = check.placement && check.placement->outcome == PlacementOutcome::kPlaced;
    const std::vector<SkippedSlice> none;
    const std::vector<SkippedSlice>& skipped = survey.skipped ? *survey.skipped : none;
    if (skipped.empty()) return refusal;
    const int64_t slice_voxels = int64_t{check.series.rows} * check.series.columns;
    if (placed) {
        if (refusal.empty())
            holes =
                PlacedHoles(check.nifti, *check.placement, check.series.rows, check.series.columns, skipped);
    } else if (!refusal.empty() && survey.as_loaded) {
        // Refused as loaded: is it only for the slices the skipped files would fill?
        holes = AsLoadedHoles(check.nifti.dims[2], survey.instance_numbers, skipped, check.reversed,
                              slice_voxels);
        // Asks again as if the series had as many slices as the volume. If that passes, the slice
        // count was the only objection and the holes explain it; otherwise the first refusal
        // stands and the holes are dropped.
        SaveCheck whole = check;
        whole.slices = check.nifti.dims[2];
        if (!holes.Empty() && SaveRefusal(whole).empty()) {
            refusal.clear();
        } else {
            holes = {};
        }
    }
    // With allow_partial the text is empty but the holes stay filled, which tells the caller what
    // is left out.
    if (!refusal.empty() || holes.Empty() || allow_partial) return refusal;
    return kNothingWritten + HolesText(holes, volume) + "; --allow-partial writes the other " +
           IntToStr(written);
}

std::string HolesText(const SliceHoles& holes, const std::string& volume) {
    return HoleSlicesText(holes, volume) + (holes.slices.size() == 1 ? " has" : " have") +
           " no usable template (" + FilesText(holes.files) + ")";
}

std::string NotWrittenText(const std::vector<SliceHoles>& holes, const std::vector<std::string>& volumes) {
    int64_t voxels = 0;
    std::vector<std::string> parts;
    // The two vectors run in parallel: volumes needs a name at the index of each volume with
    // holes.
    for (size_t v = 0; v < holes.size(); ++v) {
        if (holes[v].Empty()) continue;
        voxels += holes[v].voxels;
        parts.push_back(HoleSlicesText(holes[v], volumes[v]));
    }
    if (parts.empty()) return {};
    std::string text = IntToStr(voxels) + " voxels not written (";
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    size_t slices = 0;
    // The verb follows the slices of all volumes together, so one slice in each of two volumes
    // gives "have".
    for (const SliceHoles& volume : holes) slices += volume.slices.size();
    return text + (slices == 1 ? " has" : " have") + " no usable template)";
}

std::string SliceListText(const std::vector<int32_t>& slices) {
    // Runs of three or more are said "a to b".
    std::vector<std::string> runs;
    // Slices 2, 3, 4, 7, 8 make a run of three, "3 to 5", and a run of two, said singly, for
    // "slices 3 to 5, 8 and 9".
    for (size_t i = 0; i < slices.size();) {
        size_t end = i + 1;
        while (end < slices.size() && slices[end] == slices[end - 1] + 1) ++end;
        const std::string first = IntToStr(slices[i] + 1);
        if (end - i >= 3) {
            runs.push_back(first + " to " + IntToStr(slices[end - 1] + 1));
        } else {
            for (size_t k = i; k < end; ++k) runs.push_back(IntToStr(slices[k] + 1));
        }
        i = end;
    }
    std::string text = slices.size() == 1 ? "slice " : "slices ";
    for (size_t i = 0; i < runs.size(); ++i)
        text += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + runs[i];
    return text;
}

}  // namespace qv::convert
