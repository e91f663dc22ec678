/*
 * Finds, for each slice of a DICOM series, the NIfTI voxels that belong in its pixels, and copies
 * them there. NoteSliceGeometry first fills a DicomGrid file by file; PlaceOnDicomGrid compares it
 * with the NIfTI matrix and returns a Placement, which GeometryLine puts into words.
 * FillPlacedSlice, ScatterFileSlices and PlaceLoadedInPlace then move the samples by three routes:
 * from a whole volume, from blocks of file slices, or within the loaded volume itself. They index
 * the placement's origins without looking at its outcome, so they need one that is kPlaced, and
 * PlaceLoadedInPlace also needs PlacesInPlace to have said yes. Nothing is kept between calls
 * except in the structures passed along.
 */
#include "series/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>
#include <utility>

#include "dicom/dicom.h"
#include "series/compact_record.h"

namespace qv::convert {
namespace {

using Vec = std::array<double, 3>;
using Mat = std::array<std::array<double, 3>, 3>;

// Applies the matrix alone, without a translation: directions and steps go in as they are, but a
// point must have the volume's offset subtracted first.
Vec Times(const Mat& m, const Vec& v) {
    Vec out{};
    for (int r = 0; r < 3; ++r) out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
    return out;
}

Vec Scaled(const Vec& v, double s) {
    return {v[0] * s, v[1] * s, v[2] * s};
}

Vec Minus(const Vec& a, const Vec& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

double Norm(const Vec& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The largest component rather than the length, because kAxisTolerance limits each component of a
// difference on its own.
double MaxAbs(const Vec& v) {
    return std::max({std::abs(v[0]), std::abs(v[1]), std::abs(v[2])});
}

Vec Cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The adjugate divided by the determinant, which is not tested here: m must be invertible.
// PlaceOnDicomGrid calls it only after returning for the orientations kNone and kUnusable.
Mat Inverse(const Mat& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat inv{};
    inv[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    inv[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    inv[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return inv;
}

// For a voxel-to-patient matrix this is the step in mm from one voxel to the next along file axis
// c.
Vec Column(const Mat& m, int c) {
    return {m[0][c], m[1][c], m[2][c]};
}

// Compares magnitudes, so the sign is left for the caller to read; on a tie the lower index wins.
int LargestComponent(const Vec& v) {
    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(v[i]) > std::abs(v[best])) best = i;
    return best;
}

std::string Millimetres(double mm) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f mm", mm);
    return text;
}

// Four significant digits, so 0.9375 is kept whole while 0.48828125 becomes 0.4883.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// How the volume as loaded shows each file axis: columns left to right, rows
// bottom up (the loader turns each slice upside down), slices in file order.
constexpr int kLoadedViewSign[3] = {1, -1, 1};
constexpr char kAxisName[3] = {'i', 'j', 'k'};

}  // namespace

void NoteSliceGeometry(DicomGrid& grid, int32_t slice, const TDicom& record, const std::string& path) {
    NoteSliceGeometry(grid, slice, SlicePlace(record), path);
}

// grid.slices must already have its full size: at() throws for an index beyond it, and a negative
// slice turns into a huge index and throws too. Noting a slice again replaces its geometry but
// does not take back an earlier entry in grid.unusable.
void NoteSliceGeometry(DicomGrid& grid, int32_t slice, const SlicePlace& place, const std::string& path) {
    auto& entry = grid.slices.at(static_cast<size_t>(slice));
    entry = place.geometry;
    if (!entry) grid.unusable.push_back({path, place.problem});
    // One mosaic marks the whole grid, and a later ordinary image does not clear the mark.
    grid.mosaic = grid.mosaic || place.mosaic;
}

// Compares whole values, not substrings, after trimming spaces, since DICOM pads text to an even
// length: "ORIGINAL\PRIMARY\MOSAIC " matches, "MOSAICS" does not. An empty Image Type gives false.
bool IsMosaic(const TDicom& record) {
    std::string_view rest = record.ImageType;
    while (!rest.empty()) {
        // find returns npos for the last value; the minimum turns that into the end of the text.
        const size_t end = std::min(rest.find('\\'), rest.size());
        std::string_view value = rest.substr(0, end);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        if (value == "MOSAIC") return true;
        // Skips the value and its backslash. After the last value there is no backslash, and
        // removing more characters than remain would be undefined, hence the limit.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return false;
}

std::string UnusableGeometryText(const DicomGrid& grid) {
    // A few names say which files to look at; the count says how many there are.
    constexpr size_t kNamed = 3;
    // A vector searched linearly, not a map, so the reasons come out in the order in which they
    // were first met.
    std::vector<std::pair<std::string, std::vector<std::string>>> by_why;
    for (const UnusableSlice& file : grid.unusable) {
        auto group = std::find_if(by_why.begin(), by_why.end(),
                                  [&file](const auto& g) { return g.first == file.why; });
        // insert may reallocate the vector; taking the iterator it returns keeps group valid for
        // the next line.
        if (group == by_why.end()) group = by_why.insert(by_why.end(), {file.why, {}});
        group->second.push_back(file.path);
    }
    std::string text;
    for (const auto& [why, paths] : by_why) {
        if (!text.empty()) text += "; ";
        text += why + ": ";
        // Up to four files are all named. From five on, three are named and the rest counted: five
        // files give three names "and 2 more files".
        const size_t named = paths.size() <= kNamed + 1 ? paths.size() : kNamed;
        for (size_t i = 0; i < named; ++i) {
            // The last name gets " and " only when every file is named ("A, B and C"). In a
            // shortened list i + 1 never reaches paths.size(), so the commas stay and the count
            // brings the "and".
            if (i > 0) text += i + 1 == paths.size() ? " and " : ", ";
            text += paths[i];
        }
        if (const size_t more = paths.size() - named; more > 0)
            text += " and " + std::to_string(more) + (more == 1 ? " more file" : " more files");
    }
    return text;
}

// Expresses every slice's pixels in file voxel coordinates through the inverse matrix, picks the
// file axes from the first slice, and then holds all slices to that one choice. Missing geometry
// on either side returns early with its own outcome. Otherwise the result is kPlaced only if
// directions, spacings, extent and distances all pass, and kNotOnGrid with the first failing
// reason if not.
Placement PlaceOnDicomGrid(const NiftiGeometry& nifti, const DicomGrid& dicom) {
    Placement p;
    if (nifti.orientation == NiftiOrientation::kNone) {
        p.outcome = PlacementOutcome::kNoNiftiOrientation;
        p.reason = "qform_code and sform_code are 0";
        return p;
    }
    if (nifti.orientation == NiftiOrientation::kUnusable) {
        p.outcome = PlacementOutcome::kNoNiftiOrientation;
        p.reason = "its orientation matrix is singular or not finite";
        // Separates this case from a file with no form code, which has the same outcome:
        // GeometryLine then says that the volume is shown but not written so.
        p.orientation_claimed = true;
        return p;
    }
    // The code below dereferences the first slice and uses columns - 1 and rows - 1 as corner
    // indices, so an empty grid has to leave here.
    if (dicom.slices.empty() || dicom.rows <= 0 || dicom.columns <= 0) {
        p.outcome = PlacementOutcome::kNoDicomGeometry;
        p.reason = "no slice was read";
        return p;
    }
    // Every slice must have geometry before the main loop dereferences them all; a single gap
    // refuses the whole series.
    for (size_t k = 0; k < dicom.slices.size(); ++k) {
        if (!dicom.slices[k]) {
            p.outcome = PlacementOutcome::kNoDicomGeometry;
            // Files noted without geometry are listed by name. With none listed, the slice was
            // never noted, and its number is given counting from 1.
            p.reason = !dicom.unusable.empty() ? UnusableGeometryText(dicom)
                                               : "slice " + std::to_string(k + 1) + " was not read";
            return p;
        }
    }

    const Mat& m = nifti.voxel_to_lps.m;
    const Vec& t = nifti.voxel_to_lps.t;
    const Mat inverse = Inverse(m);
    Vec spacing{}, unit[3];
    for (int a = 0; a < 3; ++a) {
        // A matrix column (0, -2, 0) gives spacing 2 and unit vector (0, -1, 0).
        spacing[a] = Norm(Column(m, a));
        unit[a] = Scaled(Column(m, a), 1.0 / spacing[a]);
    }

    // The file axes along the DICOM columns and rows, judged by the first slice.
    const SliceGeometry& first = *dicom.slices.front();
    // One DICOM column to the right, in voxels. With row direction (1, 0, 0), column spacing 2 and
    // a matrix whose i column is (-2, 0, 0), this is (-1, 0, 0): columns run along i, with step
    // -1.
    const Vec first_column_step = Times(inverse, Scaled(first.row_direction, first.column_spacing));
    const Vec first_row_step = Times(inverse, Scaled(first.column_direction, first.row_spacing));
    const int column_axis = LargestComponent(first_column_step);
    const int row_axis = LargestComponent(first_row_step);
    const bool distinct_axes = column_axis != row_axis;
    // The axis numbers 0, 1 and 2 add up to 3, so this is the one left over. If columns and rows
    // chose the same axis it can be 3 or -1, which is why it is used as an index only under
    // distinct_axes.
    const int slice_axis = 3 - column_axis - row_axis;
    p.column_step = first_column_step[column_axis] < 0 ? -1 : 1;
    p.row_step = first_row_step[row_axis] < 0 ? -1 : 1;
    p.axis = {column_axis, row_axis, slice_axis};

    bool axes_agree = distinct_axes, spacings_agree = true;
    bool inside = true;
    double largest_mm = 0;
    const int32_t last_column = dicom.columns - 1, last_row = dicom.rows - 1;
    for (const auto& slice : dicom.slices) {
        const SliceGeometry& g = *slice;
        if (distinct_axes) {
            // The file's slice axis may point along the normal or against it: the origins record
            // which file slice each DICOM slice takes, so either direction can be placed.
            const Vec normal = Cross(g.row_direction, g.column_direction);
            const bool normal_agrees = MaxAbs(Minus(unit[slice_axis], normal)) <= kAxisTolerance ||
                                       MaxAbs(Minus(unit[slice_axis], Scaled(normal, -1))) <= kAxisTolerance;
            // The file's unit vectors are turned by the chosen steps first, so a mirrored axis
            // still agrees; a later slice oriented differently from the first one fails here.
            if (MaxAbs(Minus(Scaled(unit[column_axis], p.column_step), g.row_direction)) > kAxisTolerance ||
                MaxAbs(Minus(Scaled(unit[row_axis], p.row_step), g.column_direction)) > kAxisTolerance ||
                !normal_agrees)
                axes_agree = false;
            // Relative to the DICOM spacing: 2 mm allows a difference of 0.002 mm. The spacing
            // between slices has no test of its own; an error there shows as a distance at the
            // corners below.
            if (std::abs(spacing[column_axis] - g.column_spacing) > kSpacingTolerance * g.column_spacing ||
                std::abs(spacing[row_axis] - g.row_spacing) > kSpacingTolerance * g.row_spacing)
                spacings_agree = false;
        }
        // The slice's pixels in file voxel coordinates, and the voxels the
        // placement gives them: the nearest to the first pixel, then one voxel
        // per pixel along the chosen axes.
        const Vec first_voxel = Times(inverse, Minus(g.position, t));
        const Vec column_step = Times(inverse, Scaled(g.row_direction, g.column_spacing));
        const Vec row_step = Times(inverse, Scaled(g.column_direction, g.row_spacing));
        std::array<int32_t, 3> origin{};
        for (int a = 0; a < 3; ++a) {
            const double rounded = std::round(first_voxel[a]);
            // Limits the value before the cast, since converting a double outside the range of
            // int32_t is undefined.
            origin[a] = static_cast<int32_t>(std::clamp(rounded, -1e9, 1e9));
        }
        p.origins.push_back(origin);
        // With distinct axes both the exact and the given voxel are linear in c and r, so the
        // corners also show whether the whole slice stays inside the volume. An image one pixel
        // wide or high merely tests the same corner twice.
        for (const int32_t c : {0, last_column}) {
            for (const int32_t r : {0, last_row}) {
                Vec exact{}, given{};
                for (int a = 0; a < 3; ++a) {
                    exact[a] = first_voxel[a] + c * column_step[a] + r * row_step[a];
                    if (distinct_axes) {
                        given[a] = origin[a];
                        if (a == column_axis) given[a] += static_cast<double>(p.column_step) * c;
                        if (a == row_axis) given[a] += static_cast<double>(p.row_step) * r;
                    } else {
                        // Without distinct axes no placement is possible; the nearest voxel serves
                        // only to give the refusal a distance.
                        given[a] = std::round(exact[a]);
                    }
                    const double last = nifti.dims[a] - 1;
                    if (given[a] < 0 || given[a] > last) {
                        inside = false;
                        // Measured from the volume's edge, so the reported distance tells how far
                        // outside the pixel lies. The inner maximum keeps the clamp's bounds in
                        // order if a dimension is 0.
                        given[a] = std::clamp(given[a], 0.0, std::max(last, 0.0));
                    }
                }
                const Vec error = Minus(exact, given);
                // Back to mm through the matrix: an error of half a voxel along a 2 mm axis counts
                // as 1 mm.
                largest_mm = std::max(largest_mm, Norm(Times(m, error)));
            }
        }
    }

    p.largest_distance_mm = largest_mm;
    // Voxels of 1 x 1 x 5 mm allow 0.1 mm, so a slice lying 0.3 mm off is refused although that is
    // only 6 % of the slice step.
    const double smallest_side = std::min({spacing[0], spacing[1], spacing[2]});
    if (axes_agree && spacings_agree && inside && largest_mm <= kPositionTolerance * smallest_side) {
        p.outcome = PlacementOutcome::kPlaced;
        return p;
    }
    p.outcome = PlacementOutcome::kNotOnGrid;
    // Origins were collected while checking; a refused placement must not carry a usable-looking
    // mapping.
    p.origins.clear();
    // The order matters: with axes that disagree, the spacing comparison pairs the wrong sides or
    // was skipped, so it would give a misleading reason.
    if (!axes_agree) {
        p.reason = "its axes are not the series' row, column and slice directions";
    } else if (!spacings_agree) {
        p.reason = "its voxels are " + Number(spacing[column_axis]) + " x " + Number(spacing[row_axis]) +
                   " mm, the series' pixels " + Number(first.column_spacing) + " x " +
                   Number(first.row_spacing) + " mm";
    } else if (!inside) {
        p.reason = "the series reaches beyond the NIfTI volume";
    } else {
        p.reason = "its voxel centres are not the series' pixel centres";
    }
    return p;
}

// The three refusals return from the switch; only kPlaced reaches the code below it, which
// describes the placement as changes from the loaded view and so may read p.axis and p.origins.
std::string GeometryLine(const Placement& p, const NiftiGeometry& nifti) {
    constexpr const char* kAsLoaded = "; the volume stays as loaded";
    // A volume that claims a place it cannot take is shown as loaded but not
    // written so: the save refuses it unless the geometry is ignored.
    constexpr const char* kShownNotWritten =
        "; the volume is shown as loaded, but not written so (--geometry ignore writes it as loaded)";
    // Without usable DICOM geometry, a volume that has an orientation is only shown as loaded,
    // while one without makes no claim and may stay so.
    const bool oriented =
        nifti.orientation == NiftiOrientation::kSform || nifti.orientation == NiftiOrientation::kQform;
    switch (p.outcome) {
        case PlacementOutcome::kNoNiftiOrientation:
            return std::string(kGeometryPrefix) + "the NIfTI file has no orientation (" + p.reason + ")" +
                   (p.orientation_claimed ? kShownNotWritten : kAsLoaded);
        case PlacementOutcome::kNoDicomGeometry:
            return std::string(kGeometryPrefix) + "the DICOM series has no usable geometry (" + p.reason +
                   ")" + (oriented ? kShownNotWritten : kAsLoaded);
        case PlacementOutcome::kNotOnGrid:
            return std::string(kGeometryPrefix) + "not on the DICOM grid (largest distance " +
                   Millimetres(p.largest_distance_mm) + "; " + p.reason + ")" + kShownNotWritten;
        case PlacementOutcome::kPlaced:
            break;
    }
    std::vector<std::string> changes;
    const auto [column_axis, row_axis, slice_axis] = p.axis;
    // Axes {0, 1, 2} are the file's own order and add nothing, {1, 0, 2} is a plain swap, and
    // anything else is a reslice: {1, 2, 0} reads "from the file's j, k and i axes".
    if (column_axis == 1 && row_axis == 0 && slice_axis == 2) {
        changes.push_back("rows and columns swapped");
    } else if (!(column_axis == 0 && row_axis == 1 && slice_axis == 2)) {
        changes.push_back(std::string("resliced: columns, rows and slices from the file's ") +
                          kAxisName[column_axis] + ", " + kAxisName[row_axis] + " and " +
                          kAxisName[slice_axis] + " axes");
    }
    // The sign table makes this relative to the view, not the file. For rows along j the sign is
    // -1, so a row step of -1 is what is already shown and +1 is reported as mirrored.
    if (p.column_step * kLoadedViewSign[column_axis] < 0) changes.push_back("mirrored left-right");
    if (p.row_step * kLoadedViewSign[row_axis] < 0) changes.push_back("mirrored top-bottom");
    // Both start true, so a single slice is neither out of order nor reversed. Two DICOM slices on
    // the same file slice give a step of 0 and clear both.
    bool rising = true, falling = true;
    for (size_t k = 1; k < p.origins.size(); ++k) {
        const int64_t step =
            int64_t{p.origins[k][slice_axis] - p.origins[k - 1][slice_axis]} * kLoadedViewSign[slice_axis];
        rising = rising && step > 0;
        falling = falling && step < 0;
    }
    // File slices 0, 2, 1 are reported as ordered by position and 2, 1, 0 as reversed. A falling
    // order along i or j is left out, as the reslice is already named.
    if (!rising && !falling) {
        changes.push_back("slices ordered by position");
    } else if (falling && slice_axis == 2) {
        changes.push_back("slices reversed");
    }
    // A set, because several DICOM slices may take the same file slice, which must count once in
    // the coverage.
    std::set<int32_t> used_slices;
    for (const auto& origin : p.origins) used_slices.insert(origin[slice_axis]);
    const bool whole = static_cast<int64_t>(used_slices.size()) == nifti.dims[slice_axis];

    std::string line = std::string(kGeometryPrefix) + "placed on the DICOM grid by the NIfTI " +
                       NiftiOrientationName(nifti.orientation) + " (";
    if (changes.empty()) changes.push_back("as loaded");
    for (size_t i = 0; i < changes.size(); ++i) line += (i ? ", " : "") + changes[i];
    line += ")";
    if (!whole) {
        line += "; the series covers " + std::to_string(used_slices.size()) + " of its " +
                std::to_string(nifti.dims[slice_axis]) + " slices";
    }
    return line;
}

// Reads without bounds checks: the corner test in PlaceOnDicomGrid has shown that every pixel's
// voxel lies inside the file, provided rows, columns and the source are those it was given.
void FillPlacedSlice(const Placement& p, const VoxelSource& source, int32_t dicom_slice, int32_t rows,
                     int32_t columns, const SliceLayout& layout, float* slice) {
    const std::array<int32_t, 3>& origin = p.origins[static_cast<size_t>(dicom_slice)];
    // Strides are signed, so a mirrored axis is walked backwards from the origin. In a 4 x 3 x 2
    // file with strides {1, 4, 12}, origin (3, 0, 1) and column step -1 along i, the first row
    // reads offsets 15, 14, 13, 12.
    const ptrdiff_t column_stride = p.column_step * source.stride[p.axis[0]];
    const ptrdiff_t row_stride = p.row_step * source.stride[p.axis[1]];
    const ptrdiff_t first =
        origin[0] * source.stride[0] + origin[1] * source.stride[1] + origin[2] * source.stride[2];
    for (int32_t r = 0; r < rows; ++r) {
        float* out = slice + static_cast<size_t>(r + layout.pad_rows) * layout.matrix_x + layout.pad_cols;
        const float* in = source.base + first + r * row_stride;
        // Columns running forwards along adjacent samples can be copied as a block.
        if (column_stride == 1) {
            std::copy(in, in + columns, out);
        } else {
            for (int32_t c = 0; c < columns; ++c) out[c] = in[c * column_stride];
        }
    }
}

// The work depends on which DICOM direction runs along the file's k axis. If it is the slice
// direction, one file slice fills the whole image; if it is the columns or rows, each file slice
// fills one column or row, and the image is complete only after all blocks have been passed in.
void ScatterFileSlices(const Placement& p, int32_t first_file_slice, int32_t count, const float* voxels,
                       int32_t file_columns, int32_t file_rows, int32_t dicom_slice, int32_t rows,
                       int32_t columns, const SliceLayout& layout, float* slice) {
    const std::array<int32_t, 3>& origin = p.origins[static_cast<size_t>(dicom_slice)];
    const ptrdiff_t file_slice_size = ptrdiff_t{file_columns} * file_rows;
    const auto [column_axis, row_axis, slice_axis] = p.axis;
    if (slice_axis == 2) {  // the file's slices are the series' slices
        const int32_t f = origin[2] - first_file_slice;
        if (f >= 0 && f < count) {
            // The base already points at the file slice wanted, so the k stride is 0 and origin[2]
            // adds nothing in FillPlacedSlice.
            const VoxelSource source{voxels + f * file_slice_size, {1, file_columns, 0}};
            FillPlacedSlice(p, source, dicom_slice, rows, columns, layout, slice);
        }
        return;
    }
    // Each file slice gives one DICOM column (or row); the block's slices give
    // neighbouring ones. a..b: those the block reaches, in increasing order.
    const bool along_columns = column_axis == 2;
    const int step = along_columns ? p.column_step : p.row_step;
    const int32_t extent = along_columns ? columns : rows;
    // Solves k = origin[2] + x * step for the column or row x; a step of +1 or -1 is its own
    // inverse. With origin 9, step -1 and file slices 4 to 7, a is 5 and b is 2, swapped below to
    // 2..5.
    int32_t a = (first_file_slice - origin[2]) * step, b = (first_file_slice + count - 1 - origin[2]) * step;
    if (a > b) std::swap(a, b);
    // The block may reach file slices that this image does not use; what remains is the part
    // within the image, possibly nothing.
    a = std::max(a, 0);
    b = std::min(b, extent - 1);
    if (a > b) return;
    const std::array<ptrdiff_t, 3> stride = {1, file_columns, file_slice_size};
    // The block's voxel of file (i, j, k), k counted in the file.
    auto at = [&](ptrdiff_t i, ptrdiff_t j, ptrdiff_t k) {
        // Only the block is in memory, so k is taken relative to its first slice.
        return voxels + i + j * stride[1] + (k - first_file_slice) * stride[2];
    };
    if (along_columns) {
        // Neighbouring columns come from neighbouring file slices, so the source moves by a whole
        // file slice per column.
        const ptrdiff_t in_step = step * stride[2];
        for (int32_t r = 0; r < rows; ++r) {
            std::array<ptrdiff_t, 3> file = {origin[0], origin[1], origin[2] + ptrdiff_t{a} * step};
            // Columns take k here, so row_axis is 0 or 1 and the row moves within a file slice.
            file[row_axis] += ptrdiff_t{r} * p.row_step;
            const float* in = at(file[0], file[1], file[2]);
            float* out = slice + static_cast<size_t>(r + layout.pad_rows) * layout.matrix_x + layout.pad_cols;
            for (int32_t c = a; c <= b; ++c, in += in_step) out[c] = *in;
        }
    } else {
        const ptrdiff_t in_step = p.column_step * stride[column_axis];
        // Rows run along k here: each row comes from a single file slice, and its columns run
        // along i or j within it.
        for (int32_t r = a; r <= b; ++r) {
            std::array<ptrdiff_t, 3> file = {origin[0], origin[1], origin[2] + ptrdiff_t{r} * step};
            const float* in = at(file[0], file[1], file[2]);
            float* out = slice + static_cast<size_t>(r + layout.pad_rows) * layout.matrix_x + layout.pad_cols;
            for (int32_t c = 0; c < columns; ++c, in += in_step) out[c] = *in;
        }
    }
}

// Accepts only placements that PlaceLoadedInPlace can carry out: unchanged axes, equal extents, no
// padding, and each file slice used exactly once.
bool PlacesInPlace(const Placement& p, const std::array<int32_t, 3>& file_dims, int32_t rows, int32_t columns,
                   const SliceLayout& layout) {
    const auto slices = static_cast<int32_t>(p.origins.size());
    if (p.outcome != PlacementOutcome::kPlaced || p.axis != std::array<int, 3>{0, 1, 2}) return false;
    if (file_dims != std::array<int32_t, 3>{columns, rows, slices}) return false;
    if (layout.pad_rows != 0 || layout.pad_cols != 0 || layout.matrix_x != columns) return false;
    std::vector<bool> taken(static_cast<size_t>(slices), false);
    for (const auto& origin : p.origins) {
        // The image must start at a corner of the file slice: with column step -1 and 256 columns
        // the origin's i has to be 255.
        if (origin[0] != (p.column_step > 0 ? 0 : columns - 1) ||
            origin[1] != (p.row_step > 0 ? 0 : rows - 1))
            return false;
        // As many slices as the file has, all in range and none twice, make a permutation.
        // Following cycles relies on that: with a duplicate, a cycle might never come back to its
        // start.
        if (origin[2] < 0 || origin[2] >= slices || taken[static_cast<size_t>(origin[2])]) return false;
        taken[static_cast<size_t>(origin[2])] = true;
    }
    return true;
}

// Reorders whole slices first and then flips within each one. It relies on PlacesInPlace having
// accepted the placement, and needs only one slice of extra memory besides its index lists.
void PlaceLoadedInPlace(const Placement& p, bool reversed, float* voxels, int32_t columns, int32_t rows,
                        int32_t slices) {
    const size_t slice_size = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    auto slice = [&](int32_t k) { return voxels + static_cast<size_t>(k) * slice_size; };
    // Placed slice k is the loaded slice `from[k]`: follow each cycle of that
    // permutation with one slice held aside.
    std::vector<int32_t> from(static_cast<size_t>(slices));
    for (int32_t k = 0; k < slices; ++k) {
        const int32_t file_slice = p.origins[static_cast<size_t>(k)][2];
        // In a reversed volume of 10 slices, file slice 0 is the loaded slice 9.
        from[static_cast<size_t>(k)] = reversed ? slices - 1 - file_slice : file_slice;
    }
    std::vector<bool> done(static_cast<size_t>(slices), false);
    std::vector<float> held(slice_size);
    for (int32_t start = 0; start < slices; ++start) {
        // Slices already moved as part of an earlier cycle, and those already in place, need no
        // copy.
        if (done[static_cast<size_t>(start)] || from[static_cast<size_t>(start)] == start) continue;
        std::copy(slice(start), slice(start) + slice_size, held.begin());
        int32_t k = start;
        // With from = {2, 0, 1}, slice 0 is held, 2 goes to 0, 1 goes to 2, and the held slice
        // ends the cycle at 1. Each slice is overwritten only after its content has been copied
        // on.
        while (from[static_cast<size_t>(k)] != start) {
            const int32_t next = from[static_cast<size_t>(k)];
            std::copy(slice(next), slice(next) + slice_size, slice(k));
            done[static_cast<size_t>(k)] = true;
            k = next;
        }
        std::copy(held.begin(), held.end(), slice(k));
        done[static_cast<size_t>(k)] = true;
    }
    // The loaded view shows file rows bottom up: a row step of +1 turns it over;
    // a column step of -1 mirrors it.
    const bool flip_rows = p.row_step > 0, flip_columns = p.column_step < 0;
    // The condition on the flips skips the pass over the volume when neither is needed.
    for (int32_t k = 0; k < slices && (flip_rows || flip_columns); ++k) {
        float* first = slice(k);
        if (flip_rows) {
            // Swaps from the outside inwards; with an odd number of rows the middle one stays
            // where it is.
            for (int32_t r = 0; r < rows / 2; ++r)
                std::swap_ranges(first + static_cast<size_t>(r) * columns,
                                 first + static_cast<size_t>(r + 1) * columns,
                                 first + static_cast<size_t>(rows - 1 - r) * columns);
        }
        if (flip_columns) {
            for (int32_t r = 0; r < rows; ++r)
                std::reverse(first + static_cast<size_t>(r) * columns,
                             first + static_cast<size_t>(r + 1) * columns);
        }
    }
}

}  // namespace qv::convert
