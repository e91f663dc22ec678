#include "demo/demo_phantom.h"

#include <algorithm>
#include <cmath>

namespace qv {
namespace {

constexpr float kAir = -1000.0f;
constexpr float kFat = -100.0f;
constexpr float kSoftTissue = 40.0f;
constexpr float kLiver = 60.0f;
constexpr float kLung = -850.0f;
constexpr float kContrast = 200.0f;
constexpr float kCorticalBone = 700.0f;
constexpr float kMarrow = 220.0f;
constexpr float kCyst = 10.0f;
constexpr float kEnhancingLesion = 150.0f;
constexpr float kCalcification = 1000.0f;
constexpr double kNoiseHu = 20.0;

// Inside the ellipse of semi-axes a, b centred at (cx, cy)?
bool InEllipse(double x, double y, double cx, double cy, double a, double b) {
    if (a <= 0.0 || b <= 0.0) return false;
    const double u = (x - cx) / a;
    const double v = (y - cy) / b;
    return u * u + v * v <= 1.0;
}

bool InSphere(double x, double y, double z, double cx, double cy, double cz, double radius) {
    const double dx = x - cx, dy = y - cy, dz = z - cz;
    return dx * dx + dy * dy + dz * dz <= radius * radius;
}

// A fixed pseudo-random number in [0, 1) for each voxel, so the noise is the
// same on every run and on every machine.
double Hash01(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return static_cast<double>(h) / 4294967296.0;
}

// Tissue value at a point in mm (x to the patient's left, y to the back, z to
// the head) of a body whose craniocaudal position is t, 0 at the feet end.
float Tissue(double x, double y, double z, double t, double z_half_extent) {
    if (!InEllipse(x, y, 0.0, 5.0, 150.0, 105.0)) return kAir;
    float value = InEllipse(x, y, 0.0, 5.0, 138.0, 93.0) ? kSoftTissue : kFat;
    if (value == kFat) return value;

    // The liver shrinks towards the head, the lungs open up there.
    const double liver_scale = std::sqrt(std::max(0.0, 1.0 - std::pow((t - 0.3) / 0.55, 2.0)));
    if (InEllipse(x, y, -55.0, -5.0, 70.0 * liver_scale, 55.0 * liver_scale)) value = kLiver;
    const double lung_scale = std::sqrt(std::clamp((t - 0.55) / 0.45, 0.0, 1.0));
    if (InEllipse(x, y, -62.0, 0.0, 48.0 * lung_scale, 62.0 * lung_scale) ||
        InEllipse(x, y, 62.0, 0.0, 48.0 * lung_scale, 62.0 * lung_scale))
        value = kLung;

    // Aorta and vertebra run the whole length.
    if (InEllipse(x, y, 18.0, 38.0, 12.0, 12.0)) value = kContrast;
    if (InEllipse(x, y, 0.0, 72.0, 21.0, 19.0))
        value = InEllipse(x, y, 0.0, 72.0, 17.0, 15.0) ? kMarrow : kCorticalBone;
    if (InEllipse(x, y, 0.0, 98.0, 5.0, 11.0)) value = kCorticalBone;

    // Lesions of different densities at different heights.
    const auto height = [&](double fraction) { return (2.0 * fraction - 1.0) * z_half_extent; };
    if (InSphere(x, y, z, 55.0, -35.0, height(0.25), 24.0)) value = kEnhancingLesion;
    if (InSphere(x, y, z, -50.0, -20.0, height(0.45), 16.0)) value = kCyst;
    if (InSphere(x, y, z, 35.0, 5.0, height(0.6), 5.0)) value = kCalcification;
    return value;
}

// The value of every voxel centre, from what the tissue there gives.
template <typename ValueAt>
PhantomVolume Sampled(int32_t columns, int32_t rows, int32_t slices, ValueAt value_at) {
    PhantomVolume volume;
    volume.columns = columns;
    volume.rows = rows;
    volume.slices = slices;
    volume.voxels.resize(static_cast<size_t>(columns) * rows * slices);
    const double column_mm = kPhantomFieldOfViewMm / columns;
    const double row_mm = kPhantomFieldOfViewMm / rows;
    const double z_half_extent = 0.5 * (slices - 1) * kPhantomSliceSpacingMm;
    size_t index = 0;
    for (int32_t k = 0; k < slices; ++k) {
        const double t = slices > 1 ? static_cast<double>(k) / (slices - 1) : 0.5;
        const double z = (k - 0.5 * (slices - 1)) * kPhantomSliceSpacingMm;
        for (int32_t r = 0; r < rows; ++r) {
            const double y = (r + 0.5 - 0.5 * rows) * row_mm;
            for (int32_t c = 0; c < columns; ++c) {
                const double x = (c + 0.5 - 0.5 * columns) * column_mm;
                volume.voxels[index++] = value_at(k, r, c, Tissue(x, y, z, t, z_half_extent));
            }
        }
    }
    return volume;
}

}  // namespace

PhantomVolume MakeOrganLabels(int32_t columns, int32_t rows, int32_t slices) {
    return Sampled(columns, rows, slices, [](int32_t, int32_t, int32_t, float tissue) {
        return tissue == kLiver ? kLiverLabel : tissue == kLung ? kLungLabel : 0.0f;
    });
}

PhantomVolume MakeCtPhantom(int32_t columns, int32_t rows, int32_t slices) {
    return Sampled(columns, rows, slices, [](int32_t k, int32_t r, int32_t c, float tissue) {
        // Triangular noise: the sum of two uniform numbers, centred.
        const double noise = kNoiseHu * (Hash01(k, r, c) + Hash01(c + 7919u, k, r) - 1.0);
        return static_cast<float>(std::round(tissue + noise));
    });
}

PhantomVolume Smoothed(const PhantomVolume& volume) {
    const int32_t extents[3] = {volume.columns, volume.rows, volume.slices};
    const size_t strides[3] = {1, static_cast<size_t>(volume.columns),
                               static_cast<size_t>(volume.columns) * volume.rows};
    PhantomVolume result = volume;
    std::vector<float> source;
    for (int axis = 0; axis < 3; ++axis) {
        source = result.voxels;
        const int32_t n = extents[axis];
        const size_t stride = strides[axis];
        for (size_t i = 0; i < source.size(); ++i) {
            const auto position = static_cast<int32_t>((i / stride) % n);
            const size_t before = position > 0 ? i - stride : i;
            const size_t after = position + 1 < n ? i + stride : i;
            result.voxels[i] = 0.25f * source[before] + 0.5f * source[i] + 0.25f * source[after];
        }
    }
    return result;
}

}  // namespace qv
