// Placing a NIfTI volume on the grid of an imported DICOM series: a pure step
// from the two geometries to a mapping (which file axis runs along the DICOM
// columns, rows and slices, in which direction, and the file voxel of each
// slice's first pixel) or a refusal with the largest distance in mm. It knows
// nothing of the window; the handlers and the command line only call it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nifti/nifti_geometry.h"
#include "series/slice_geometry.h"

namespace qv::convert {

// Tolerances that accept what converters write (float32 matrices, decimal
// strings rounded to a few digits) and nothing that would move a pixel:
//   a NIfTI axis is a DICOM direction when their unit vectors differ by at most
//   kAxisTolerance in every component (about 0.06 degrees);
//   spacings agree within kSpacingTolerance of the DICOM spacing;
//   every pixel centre lies within kPositionTolerance of the smallest voxel
//   side from the centre of the voxel it takes, checked at the four corners of
//   every slice, where an error that grows across the slice is largest. The
//   smallest side, not the voxel's own extent: a converter that spread uneven
//   slices over a wide even spacing must not pass for the series' grid.
inline constexpr double kAxisTolerance = 1e-3;
inline constexpr double kSpacingTolerance = 1e-3;
inline constexpr double kPositionTolerance = 0.1;

// A file of the series without usable geometry, and why.
struct UnusableSlice {
    std::string path;
    std::string why;
};

// The imported series: the size of its stored images and, per slice of the
// DICOM volume, the geometry of the file that fills it (none when a value is
// missing or unreadable; `unusable` then names every such file and why), and
// whether its images are mosaics (several slices tiled in one image).
struct DicomGrid {
    int32_t rows = 0;
    int32_t columns = 0;
    std::vector<std::optional<SliceGeometry>> slices;
    std::vector<UnusableSlice> unusable;
    bool mosaic = false;
};

struct SlicePlace;

// Records the geometry of the file read into `slice`, or names it among the
// unusable ones; notes a mosaic. Slices never noted keep no geometry.
void NoteSliceGeometry(DicomGrid& grid, int32_t slice, const TDicom& record, const std::string& path);
void NoteSliceGeometry(DicomGrid& grid, int32_t slice, const SlicePlace& place, const std::string& path);

// Whether the record's Image Type says its image is a mosaic, as Siemens
// writes it (a value MOSAIC among the backslash-separated ones).
bool IsMosaic(const TDicom& record);

// The files without usable geometry, grouped by why, a few named and the
// rest counted: "no readable Image Position (Patient): IM3, IM7 and 2 more files".
std::string UnusableGeometryText(const DicomGrid& grid);

enum class PlacementOutcome {
    kPlaced,              // on the grid: Fill can place it
    kNotOnGrid,           // both have geometry, the grids differ
    kNoNiftiOrientation,  // the file has no (usable) orientation
    kNoDicomGeometry,     // a slice lacks a usable position, orientation or spacing
};

struct Placement {
    PlacementOutcome outcome = PlacementOutcome::kNoNiftiOrientation;
    std::string reason;  // kNotOnGrid, kNoDicomGeometry, kNoNiftiOrientation: why
    // kNoNiftiOrientation: the header sets a form code, but no matrix it sets can
    // be used; a volume that claims a place must not be taken as loaded unasked.
    bool orientation_claimed = false;
    double largest_distance_mm = 0;  // kNotOnGrid: from a pixel centre to the voxel it would take
    // kPlaced: the file axis (0 i, 1 j, 2 k) along the DICOM columns, rows and
    // slice normal, the step (+1 or -1) along the columns and rows, and per
    // DICOM slice the file voxel (i, j, k) of its pixel (column 0, row 0).
    std::array<int, 3> axis{};
    int column_step = 1;
    int row_step = 1;
    std::vector<std::array<int32_t, 3>> origins;
};

Placement PlaceOnDicomGrid(const NiftiGeometry& nifti, const DicomGrid& dicom);

// The memo line, beginning "Geometry: ", that says what was found.
std::string GeometryLine(const Placement& placement, const NiftiGeometry& nifti);
inline constexpr const char* kGeometryPrefix = "Geometry: ";

// File voxel (i, j, k) of the source is at base[i * stride[0] + j * stride[1] + k * stride[2]].
struct VoxelSource {
    const float* base = nullptr;
    std::array<ptrdiff_t, 3> stride{};
};

// The placed slice: `slice` holds matrix_y rows of matrix_x floats; the stored
// image goes at (pad_rows, pad_cols) as the import put it; the padding is left
// as it is (the writer crops it).
struct SliceLayout {
    int32_t matrix_x = 0;
    int32_t pad_rows = 0;
    int32_t pad_cols = 0;
};
void FillPlacedSlice(const Placement& placement, const VoxelSource& source, int32_t dicom_slice, int32_t rows,
                     int32_t columns, const SliceLayout& layout, float* slice);

// The same for a caller that reads the file slice by slice: writes into DICOM
// slice `dicom_slice` whatever of it comes from the `count` file slices from
// `first_file_slice` on (each file_columns x file_rows floats in file order,
// back to back at `voxels`). Called for every DICOM slice and every block of
// file slices, it fills what FillPlacedSlice fills, in one pass over the file;
// blocks of several slices keep the writes of a resliced volume together.
void ScatterFileSlices(const Placement& placement, int32_t first_file_slice, int32_t count,
                       const float* voxels, int32_t file_columns, int32_t file_rows, int32_t dicom_slice,
                       int32_t rows, int32_t columns, const SliceLayout& layout, float* slice);

// Whether the placement turns the volume as loaded (file rows bottom up, as
// the loader shows them; slices in file order, or reversed when `reversed`)
// into a DICOM volume of the same extents by flips and a reordering of whole
// slices only; PlaceLoadedInPlace then does it without a second volume.
bool PlacesInPlace(const Placement& placement, const std::array<int32_t, 3>& file_dims, int32_t rows,
                   int32_t columns, const SliceLayout& layout);
void PlaceLoadedInPlace(const Placement& placement, bool reversed, float* voxels, int32_t columns,
                        int32_t rows, int32_t slices);

}  // namespace qv::convert
