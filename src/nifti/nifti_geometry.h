// Where a NIfTI volume's voxels lie: the voxel-to-world matrix of the header
// (sform when its code is set and its matrix usable, else qform, else none), turned from NIfTI's
// RAS+ world into DICOM's LPS+ patient coordinates.
#pragma once

#include <array>
#include <cstdint>

#include "nifti/nifti_header.h"

namespace qv {

// position (mm) = m * (i, j, k) + t, for voxel column i, row j, slice k as the
// file stores them.
struct VoxelToPatient {
    std::array<std::array<double, 3>, 3> m{};
    std::array<double, 3> t{};
};

enum class NiftiOrientation {
    kNone,      // qform_code and sform_code are both 0 (or below)
    kSform,     // from srow_x, srow_y, srow_z
    kQform,     // from the quaternion, qoffset and pixdim
    kUnusable,  // a code is set but no set matrix is usable (singular or not finite)
};

struct NiftiGeometry {
    NiftiOrientation orientation = NiftiOrientation::kNone;
    VoxelToPatient voxel_to_lps;    // meaningful for kSform and kQform
    std::array<int32_t, 3> dims{};  // columns, rows, slices of the file
};

NiftiGeometry NiftiGeometryOf(const NiftiHeader& header);

// "sform", "qform", ... for the memo.
const char* NiftiOrientationName(NiftiOrientation orientation);

}  // namespace qv
