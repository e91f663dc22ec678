#include "nifti/nifti_geometry.h"

#include <cmath>

namespace qv {
namespace {

// The rotation of a unit quaternion given by b, c, d (a >= 0 is implied), as
// the NIfTI-1 standard defines it; a quaternion a hair over unit length is
// renormalised with a = 0.
std::array<std::array<double, 3>, 3> QuaternionRotation(double b, double c, double d) {
    double a = 1.0 - (b * b + c * c + d * d);
    if (a < 1.0e-7) {
        const double norm = std::sqrt(b * b + c * c + d * d);
        if (norm > 0) b /= norm, c /= norm, d /= norm;
        a = 0.0;
    } else {
        a = std::sqrt(a);
    }
    return {{{a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)},
             {2 * (b * c + a * d), a * a + c * c - b * b - d * d, 2 * (c * d - a * b)},
             {2 * (b * d - a * c), 2 * (c * d + a * b), a * a + d * d - c * c - b * b}}};
}

VoxelToPatient FromSform(const NiftiHeader& h) {
    VoxelToPatient ras;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) ras.m[r][c] = h.srow[r][c];
        ras.t[r] = h.srow[r][3];
    }
    return ras;
}

VoxelToPatient FromQform(const NiftiHeader& h) {
    const auto rotation = QuaternionRotation(h.quatern[0], h.quatern[1], h.quatern[2]);
    // A spacing of 0 or below counts as 1; qfac (pixdim[0]) of 0 counts as 1.
    double spacing[3];
    for (int i = 0; i < 3; ++i) spacing[i] = h.pixdim[i + 1] > 0 ? h.pixdim[i + 1] : 1.0;
    if (h.pixdim[0] < 0) spacing[2] = -spacing[2];
    VoxelToPatient ras;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) ras.m[r][c] = rotation[r][c] * spacing[c];
        ras.t[r] = h.qoffset[r];
    }
    return ras;
}

bool Usable(const VoxelToPatient& a) {
    for (int r = 0; r < 3; ++r) {
        if (!std::isfinite(a.t[r])) return false;
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(a.m[r][c])) return false;
    }
    const auto& m = a.m;
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    return std::isfinite(det) && det != 0.0;
}

}  // namespace

NiftiGeometry NiftiGeometryOf(const NiftiHeader& header) {
    NiftiGeometry geometry;
    geometry.dims = {header.columns, header.rows, header.slices};
    // An sform whose matrix cannot be used gives way to a usable qform: a
    // header that claims an orientation must not be taken as having none.
    const bool sform_set = header.sform_code > 0;
    const bool qform_set = header.qform_code > 0;
    if (!sform_set && !qform_set) return geometry;
    if (sform_set && Usable(FromSform(header))) {
        geometry.orientation = NiftiOrientation::kSform;
        geometry.voxel_to_lps = FromSform(header);
    } else if (qform_set && Usable(FromQform(header))) {
        geometry.orientation = NiftiOrientation::kQform;
        geometry.voxel_to_lps = FromQform(header);
    } else {
        geometry.orientation = NiftiOrientation::kUnusable;
        return geometry;
    }
    // RAS+ to LPS+: x and y change sign.
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) geometry.voxel_to_lps.m[r][c] = -geometry.voxel_to_lps.m[r][c];
        geometry.voxel_to_lps.t[r] = -geometry.voxel_to_lps.t[r];
    }
    return geometry;
}

const char* NiftiOrientationName(NiftiOrientation orientation) {
    switch (orientation) {
        case NiftiOrientation::kSform:
            return "sform";
        case NiftiOrientation::kQform:
            return "qform";
        case NiftiOrientation::kUnusable:
            return "unusable";
        case NiftiOrientation::kNone:
            break;
    }
    return "none";
}

}  // namespace qv
