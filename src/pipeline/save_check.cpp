#include "pipeline/save_check.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "pipeline/series_writer.h"

namespace qv::convert {
namespace {

bool Placed(const SaveCheck& c) {
    return c.placement && c.placement->outcome == PlacementOutcome::kPlaced;
}

bool AsLoadedFits(const SaveCheck& c) {
    return SizesAgreeAsLoaded(c.nifti.dims, c.series, c.slices);
}

std::string NiftiSizeText(const SaveCheck& c) {
    return VolumeSizeText(c.nifti.dims[0], c.nifti.dims[1], c.nifti.dims[2]);
}

// A non-square series takes either size as loaded: both are named.
std::string SeriesSizeText(const SaveCheck& c) {
    const SeriesGeometry& s = c.series;
    const std::string square = VolumeSizeText(s.matrix_x, s.matrix_y, c.slices);
    if (s.columns <= 0 || s.rows <= 0 || (s.matrix_x == s.columns && s.matrix_y == s.rows)) return square;
    return VolumeSizeText(s.columns, s.rows, c.slices) + " (or " + square + " as a padded square)";
}

std::string SizeRefusal(const SaveCheck& c) {
    std::string text = kNothingWritten + std::string("the NIfTI volume is ") + NiftiSizeText(c) +
                       " but the DICOM series is " + SeriesSizeText(c) + "; their sizes must agree";
    if (c.mosaic) {
        text +=
            " (the series' Image Type says MOSAIC: each file tiles several slices in one image, which a "
            "volume of separate slices cannot fill)";
    }
    return text;
}

// What a refusal by geometry adds: --geometry ignore where it can succeed.
std::string AsLoadedHint(const SaveCheck& c) {
    if (AsLoadedFits(c)) return "; --geometry ignore converts the volume as loaded";
    return "; as loaded, its size (" + NiftiSizeText(c) + ") is not the series' (" + SeriesSizeText(c) +
           ") either";
}

// A placement looks for the series inside the volume in any order of its
// axes; a volume that no order makes wide enough is another size, whatever
// its geometry says.
std::optional<std::string> OutOfReach(const SaveCheck& c) {
    std::array<int32_t, 3> have = c.nifti.dims;
    std::array<int32_t, 3> need = {c.series.columns, c.series.rows, c.slices};
    std::sort(have.begin(), have.end());
    std::sort(need.begin(), need.end());
    for (size_t a = 0; a < 3; ++a)
        if (have[a] < need[a]) return SizeRefusal(c);
    return std::nullopt;
}

std::optional<std::string> UnusableOrientation(const SaveCheck& c) {
    if (!c.placement || !c.placement->orientation_claimed) return std::nullopt;
    return kNothingWritten + std::string("the NIfTI header sets an orientation, but ") + c.placement->reason +
           AsLoadedHint(c);
}

// One damaged file must not make the whole series be taken as loaded: that
// would write an oriented volume mirrored or reversed without a word.
std::optional<std::string> UnusableSeriesGeometry(const SaveCheck& c) {
    if (!c.placement || c.placement->outcome != PlacementOutcome::kNoDicomGeometry) return std::nullopt;
    return kNothingWritten + std::string("the NIfTI header places the volume by its ") +
           NiftiOrientationName(c.nifti.orientation) + ", but the DICOM series has no usable geometry (" +
           c.placement->reason + ")" + AsLoadedHint(c);
}

std::optional<std::string> NotOnGrid(const SaveCheck& c) {
    if (!c.placement || c.placement->outcome != PlacementOutcome::kNotOnGrid) return std::nullopt;
    char distance[32];
    std::snprintf(distance, sizeof distance, "%.2f", c.placement->largest_distance_mm);
    return kNothingWritten +
           std::string("the NIfTI volume is not on the DICOM series' grid (largest distance ") + distance +
           " mm; " + c.placement->reason + ")" + AsLoadedHint(c);
}

std::optional<std::string> ReversedPlacement(const SaveCheck& c) {
    if (!Placed(c) || !c.reversed) return std::nullopt;
    return kNothingWritten +
           std::string(
               "the placement by geometry already puts every slice at its position, and \"Swap SI\" "
               "(--swap-si) would reverse them; click \"Swap SI\" again or leave --swap-si out, or give "
               "--geometry ignore");
}

std::optional<std::string> SizesDisagree(const SaveCheck& c) {
    if (Placed(c) || AsLoadedFits(c)) return std::nullopt;
    return SizeRefusal(c);
}

// In order: a size that cannot be the series' comes first, since no choice
// of geometry mends it; then what stops a placement; then the volume as loaded.
using Check = std::optional<std::string> (*)(const SaveCheck&);
constexpr Check kChecks[] = {OutOfReach, UnusableOrientation, UnusableSeriesGeometry,
                             NotOnGrid,  ReversedPlacement,   SizesDisagree};

}  // namespace

std::string SaveRefusal(const SaveCheck& check) {
    for (const Check refusal : kChecks)
        if (std::optional<std::string> message = refusal(check)) return *message;
    return {};
}

bool SizesAgreeAsLoaded(const std::array<int32_t, 3>& dims, const SeriesGeometry& series, int32_t slices) {
    if (dims[2] != slices) return false;
    return (dims[0] == series.matrix_x && dims[1] == series.matrix_y) ||
           (series.columns > 0 && series.rows > 0 && dims[0] == series.columns && dims[1] == series.rows);
}

SliceLayout AsLoadedLayout(const std::array<int32_t, 3>& dims, const SeriesGeometry& series) {
    if (dims[0] == series.matrix_x && dims[1] == series.matrix_y) return {series.matrix_x, 0, 0};
    return {series.matrix_x, series.pad_rows, series.pad_cols};
}

}  // namespace qv::convert
