/*
 * Sorts the files of a series into volumes, and builds the texts that refuse or advise when a
 * choice of volume cannot work. GroupByPosition turns slice geometries into position numbers.
 * AssignVolumes uses these when each position holds as many files as there are volumes, and
 * otherwise deals the files out by their place in the order. VolumeGrid and SharedPositionProblem
 * then work on one range of slices, and the NIfTI functions compare a 4-D file's volume count with
 * the choice made. A problem function that finds nothing wrong returns the empty text, and no
 * state is kept between calls.
 */
#include "series/series_volumes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "series/slice_geometry.h"
#include "ui/runtime.h"

namespace qv::convert {
namespace {

double Distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// How far apart two first pixels may lie and still be one position.
double SamePlaceTolerance(const SliceGeometry& g) {
    return kPositionTolerance * std::min(g.row_spacing, g.column_spacing);
}

bool SamePlace(const SliceGeometry& a, const SliceGeometry& b) {
    // The smaller of the two tolerances decides, so the answer does not depend on which slice
    // comes first, even when their pixel spacings differ.
    return Distance(a.position, b.position) < std::min(SamePlaceTolerance(a), SamePlaceTolerance(b));
}

std::string Plural(int64_t count, const char* one, const char* many) {
    return IntToStr(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Compares each file with the first file met at every known position, so positions are numbered in
// the order they appear. Files at A, B, A, B give group_of 0, 1, 0, 1, two groups and per_position
// 2; files at A, B, A give per_position 0, because the positions hold unequal numbers.
PositionGroups GroupByPosition(const std::vector<const AcceptedFile*>& ordered) {
    PositionGroups groups;
    std::vector<SliceGeometry> places;  // the first file met at each position
    std::vector<int32_t> files_at;      // files per position
    std::vector<int32_t> group_of(ordered.size(), -1);
    for (size_t i = 0; i < ordered.size(); ++i) {
        const SlicePlace* place = ordered[i]->copy.record.Place();
        const std::optional<SliceGeometry> geometry = place ? place->geometry : std::nullopt;
        // One file without geometry ends the grouping: the result still has its defaults, so
        // complete is false and group_of is empty.
        if (!geometry) return groups;  // not complete: no position groups
        size_t at = 0;
        while (at < places.size() && !SamePlace(places[at], *geometry)) ++at;
        if (at == places.size()) {
            places.push_back(*geometry);
            files_at.push_back(0);
        }
        ++files_at[at];
        group_of[i] = static_cast<int32_t>(at);
    }
    // Must come before files_at.front() below, which needs at least one position.
    if (ordered.empty()) return groups;
    groups.complete = true;
    groups.group_of = std::move(group_of);
    groups.groups = static_cast<int32_t>(places.size());
    const bool regular =
        std::all_of(files_at.begin(), files_at.end(), [&](int32_t n) { return n == files_at.front(); });
    groups.per_position = regular ? files_at.front() : 0;
    return groups;
}

VolumeAssignment AssignVolumes(const PositionGroups& groups, int32_t count, int32_t total) {
    VolumeAssignment assignment;
    assignment.places.resize(static_cast<size_t>(std::max(count, 0)));
    // Also keeps the divisions by total below from dividing by zero; every slot stays at volume 0,
    // slice 0, and slices at 0.
    if (total < 1) return assignment;
    // The size check makes sure that group_of can be indexed by every place.
    if (total > 1 && groups.complete && groups.per_position == total &&
        groups.group_of.size() == assignment.places.size()) {
        // Volume k: the k-th file by Instance Number at each position, its
        // slices in the order of the files.
        assignment.by_position = true;
        assignment.slices = groups.groups;
        // met counts the files already seen at each position, filled the slices already given to
        // each volume. With two volumes over three positions stored one after the other, group_of
        // is 0, 1, 2, 0, 1, 2, and place 3 finds met[0] at 1, so it becomes volume 1, slice 0. As
        // every position holds exactly total files, the volume number stays below total and is a
        // valid index into filled.
        std::vector<int32_t> met(static_cast<size_t>(groups.groups), 0);
        std::vector<int32_t> filled(static_cast<size_t>(total), 0);
        for (size_t place = 0; place < assignment.places.size(); ++place) {
            const int32_t volume = met[static_cast<size_t>(groups.group_of[place])]++;
            assignment.places[place] = {volume, filled[static_cast<size_t>(volume)]++};
        }
        return assignment;
    }
    // Rounds down to whole volumes: 7 files in 3 volumes give 2 slices each, and place 6, which
    // would be slice 2 of volume 0, gets slice -1.
    assignment.slices = count / total;
    for (int32_t place = 0; place < count; ++place) {
        const int32_t slice = place / total;
        assignment.places[static_cast<size_t>(place)] = {place % total,
                                                         slice < assignment.slices ? slice : -1};
    }
    return assignment;
}

DicomGrid VolumeGrid(const DicomGrid& grid, int32_t first, int32_t count) {
    DicomGrid volume{grid.rows, grid.columns, {}, grid.unusable, grid.mosaic};
    const auto begin =
        static_cast<size_t>(std::clamp<int64_t>(first, 0, static_cast<int64_t>(grid.slices.size())));
    // The sum is made in 64 bits so that it cannot overflow, and the end is never before the
    // beginning. With 10 slices, first 8 and count 5 this yields slices 8 and 9.
    const auto end = static_cast<size_t>(std::clamp<int64_t>(
        int64_t{first} + count, static_cast<int64_t>(begin), static_cast<int64_t>(grid.slices.size())));
    volume.slices.assign(grid.slices.begin() + static_cast<ptrdiff_t>(begin),
                         grid.slices.begin() + static_cast<ptrdiff_t>(end));
    return volume;
}

std::string SharedPositionProblem(const DicomGrid& grid, const std::vector<std::string>& slice_files,
                                  int32_t first, int32_t count, const SeriesVolumeCounts& counts,
                                  ChoiceWords words) {
    const auto begin = static_cast<size_t>(std::max(first, 0));
    const size_t end = std::min({grid.slices.size(), slice_files.size(), begin + static_cast<size_t>(count)});
    for (size_t i = begin; i < end; ++i)
        if (!grid.slices[i]) return {};  // not placed by geometry
    // Compares each slice with all earlier ones in the range, so the message names the earlier
    // file first and stops at the first pair found.
    for (size_t i = begin; i < end; ++i) {
        for (size_t j = begin; j < i; ++j) {
            if (!SamePlace(*grid.slices[j], *grid.slices[i])) continue;
            std::string message = "nothing written: " + slice_files[j] + " and " + slice_files[i] +
                                  " lie at one position, so both would take one NIfTI slice";
            const int32_t k = counts.per_position;
            // Advice to choose one of K volumes is given only if K is above 1, differs from the
            // total already in use and divides the file count. With 40 files, K = 4 and a total of
            // 1, the message offers 4 volumes.
            if (k <= 1 || k == counts.total || counts.files % k != 0)
                return message + "; a volume holds one file per position";
            message += "; the " + Plural(counts.files, "file", "files") + " fall into " + IntToStr(k) +
                       " volumes of one file per position: choose one with ";
            if (words == ChoiceWords::kCommand)
                return message + "--total-volume " + IntToStr(k) + " --target-volume N (N from 1 to " +
                       IntToStr(k) + ")";
            return message + "Total Volume " + IntToStr(k) + " and Target Volume N (N from 1 to " +
                   IntToStr(k) + "), then Open DICOM again";
        }
    }
    return {};
}

std::string NiftiVolumeLine(int32_t volumes, int32_t first, int32_t count) {
    if (volumes <= 1) return {};
    if (count == 1) return "volume " + IntToStr(first + 1) + " of " + IntToStr(volumes);
    return "volumes " + IntToStr(first + 1) + " to " + IntToStr(first + count) + " of " + IntToStr(volumes) +
           ", each into its own DICOM volume";
}

std::string NiftiVolumeChoiceProblem(const std::string& name, int32_t volumes,
                                     const SeriesVolumeCounts* series) {
    const std::string n = IntToStr(volumes);
    const std::string message = "nothing written: " + name + " holds " + n +
                                " volumes; choose one with --nifti-volume T (T from 1 to " + n + ")";
    if (!series) return message;
    // A total given on the command line outranks the number of files found per position.
    const bool series_of_n = series->total_given ? series->total == volumes : series->per_position == volumes;
    if (series->target_given && series_of_n)
        return message + ", or leave out --target-volume to write each into its own DICOM volume";
    // Positions that repeat some other number of times would put files of
    // several positions into one volume: --total-volume helps only without them.
    if (!series_of_n && series->per_position == 0 && series->files >= volumes &&
        series->files % volumes == 0) {
        return message + ", or give --total-volume " + n + " to write each into its own DICOM volume of " +
               IntToStr(series->files / volumes) + " files";
    }
    return message;
}

// chosen counts from 1, so 0 is refused like a number above volumes.
std::string NiftiVolumeRangeProblem(const std::string& name, int32_t volumes, int32_t chosen) {
    if (chosen >= 1 && chosen <= volumes) return {};
    return "--nifti-volume " + IntToStr(chosen) + ": " + name + " holds " +
           Plural(volumes, "volume", "volumes") + (volumes > 1 ? " (1 to " + IntToStr(volumes) + ")" : "");
}

}  // namespace qv::convert
