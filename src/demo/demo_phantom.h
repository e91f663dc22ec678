// The sample study's phantom: a CT-like body section in Hounsfield units,
// built from a few geometric shapes so that every slice is worth a look, and a
// smoothed copy of it that plays the part of a researcher's processed volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv {

// Voxels as [slice][row][column] (column fastest); row 0 is the anterior
// (top) row of the image, slice 0 the most inferior.
struct PhantomVolume {
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t slices = 0;
    std::vector<float> voxels;

    float At(int32_t slice, int32_t row, int32_t column) const {
        return voxels[(static_cast<size_t>(slice) * rows + row) * columns + column];
    }
};

// Field of view covered by the phantom's columns and rows, and the slice
// spacing; the shapes scale with the matrix, so any size shows the same body.
inline constexpr double kPhantomFieldOfViewMm = 320.0;
inline constexpr double kPhantomSliceSpacingMm = 5.0;

// Air, fat, soft tissue, a liver that fades out towards the head, lungs that
// open up towards it, a vertebra with its marrow, two contrast spheres and a
// calcification, plus a fixed pseudo-random noise of a few tens of HU. Every
// value is a whole number of HU; the same sizes always give the same volume.
PhantomVolume MakeCtPhantom(int32_t columns, int32_t rows, int32_t slices);

// The phantom's label map: 1 where it holds liver, 2 where it holds lung, 0
// elsewhere (lesions inside the liver and what lies over the organs are not
// theirs), from the same shapes, without noise.
inline constexpr float kLiverLabel = 1.0f;
inline constexpr float kLungLabel = 2.0f;
PhantomVolume MakeOrganLabels(int32_t columns, int32_t rows, int32_t slices);

// The volume smoothed by a 3 x 3 x 3 binomial kernel (1 2 1 along each axis),
// edges clamped: the noise drops while the shapes stay.
PhantomVolume Smoothed(const PhantomVolume& volume);

}  // namespace qv
