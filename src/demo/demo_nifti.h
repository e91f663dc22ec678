// Encoding of the sample study's processed volume as a NIfTI-1 single file.
#pragma once

#include <cstdint>
#include <vector>

#include "demo/demo_phantom.h"

namespace qv {

// Where the DICOM series lies: patient (LPS) position of the first voxel of
// slice 0, axial rows and columns, and the voxel spacing.
struct DemoGeometry {
    double first_position_mm[3] = {};
    double pixel_spacing_mm = 1.0;
    double slice_spacing_mm = 1.0;
};

// A little-endian NIfTI-1 file (.nii) of 32-bit floats, scaling 1 and 0,
// voxels from byte 352. The volume is given as the DICOM series shows it
// (row 0 at the top); the file stores it in RAS order (columns and rows both
// reversed), as pipelines that reorient to the canonical order write it, with
// qform and sform placing every voxel where the DICOM series has it. Opened
// beside its series, the volume is placed by that geometry.
std::vector<uint8_t> EncodeDemoNifti(const PhantomVolume& volume, const DemoGeometry& geometry);

}  // namespace qv
