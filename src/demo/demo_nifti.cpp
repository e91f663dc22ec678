#include "demo/demo_nifti.h"

#include <cstring>
#include <stdexcept>

namespace qv {
namespace {

constexpr size_t kHeaderSize = 348;
constexpr size_t kVoxelOffset = 352;  // header plus the four-byte extension flag

void PutI16(std::vector<uint8_t>& b, size_t at, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    b[at] = static_cast<uint8_t>(u);
    b[at + 1] = static_cast<uint8_t>(u >> 8);
}
void PutI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(u >> (8 * i));
}
void PutF32(std::vector<uint8_t>& b, size_t at, double v) {
    const auto f = static_cast<float>(v);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    PutI32(b, at, static_cast<int32_t>(u));
}

}  // namespace

std::vector<uint8_t> EncodeDemoNifti(const PhantomVolume& volume, const DemoGeometry& g) {
    if (volume.columns <= 0 || volume.rows <= 0 || volume.slices <= 0 || volume.columns > 32767 ||
        volume.rows > 32767 || volume.slices > 32767)
        throw std::invalid_argument("demo volume size out of range for NIfTI-1");
    const size_t voxels = volume.voxels.size();
    std::vector<uint8_t> file(kVoxelOffset + 4 * voxels, 0);

    PutI32(file, 0, static_cast<int32_t>(kHeaderSize));
    file[38] = 'r';  // regular
    const int16_t dims[8] = {3,
                             static_cast<int16_t>(volume.columns),
                             static_cast<int16_t>(volume.rows),
                             static_cast<int16_t>(volume.slices),
                             1,
                             1,
                             1,
                             1};
    for (int i = 0; i < 8; ++i) PutI16(file, 40 + 2 * i, dims[i]);
    PutI16(file, 70, 16);  // DT_FLOAT
    PutI16(file, 72, 32);  // bits per voxel
    // pixdim[0] is the qform's handedness: RAS axes are right-handed, so 1.
    const double pixdim[8] = {1.0, g.pixel_spacing_mm, g.pixel_spacing_mm, g.slice_spacing_mm, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) PutF32(file, 76 + 4 * i, pixdim[i]);
    PutF32(file, 108, static_cast<double>(kVoxelOffset));
    PutF32(file, 112, 1.0);  // scl_slope
    PutF32(file, 116, 0.0);  // scl_inter
    file[123] = 2 | 8;       // millimetres, seconds
    const char description[] = "Quorvane demo: smoothed phantom (HU)";
    std::memcpy(&file[148], description, sizeof description - 1);

    // File voxel (i, j, k) is DICOM column (columns - 1 - i), row (rows - 1 - j),
    // slice k: the axes run to the patient's right, front and head (RAS), as
    // pipelines that reorient to the canonical order write them. DICOM is LPS
    // and NIfTI RAS, so x and y change sign.
    const double last_column_x = g.first_position_mm[0] + (volume.columns - 1) * g.pixel_spacing_mm;
    const double last_row_y = g.first_position_mm[1] + (volume.rows - 1) * g.pixel_spacing_mm;
    const double offset[3] = {-last_column_x, -last_row_y, g.first_position_mm[2]};
    PutI16(file, 252, 1);    // qform: scanner coordinates
    PutI16(file, 254, 1);    // sform: scanner coordinates
    PutF32(file, 256, 0.0);  // quaternion b, c, d: no rotation
    PutF32(file, 260, 0.0);
    PutF32(file, 264, 0.0);
    for (int i = 0; i < 3; ++i) PutF32(file, 268 + 4 * i, offset[i]);
    const double rows_of_sform[3][4] = {{g.pixel_spacing_mm, 0, 0, offset[0]},
                                        {0, g.pixel_spacing_mm, 0, offset[1]},
                                        {0, 0, g.slice_spacing_mm, offset[2]}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) PutF32(file, 280 + 16 * r + 4 * c, rows_of_sform[r][c]);
    std::memcpy(&file[344], "n+1\0", 4);

    size_t at = kVoxelOffset;
    for (int32_t k = 0; k < volume.slices; ++k)
        for (int32_t j = 0; j < volume.rows; ++j)
            for (int32_t i = 0; i < volume.columns; ++i, at += 4)
                PutF32(file, at, volume.At(k, volume.rows - 1 - j, volume.columns - 1 - i));
    return file;
}

}  // namespace qv
