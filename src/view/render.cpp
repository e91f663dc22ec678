#include "view/render.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace qv::view {
namespace {

// The 32-bit scale, view pixels per voxel: the quotient formed in extended
// precision, then rounded to single precision.
float Scale(int view_size, int32_t voxel_count) {
    return static_cast<float>(static_cast<long double>(view_size) / static_cast<long double>(voxel_count));
}

// The voxel index of view position p: p / scale in extended precision,
// truncated toward zero, and never beyond the last voxel.
int32_t VoxelIndex(int p, float scale, int32_t voxel_count) {
    const auto index = static_cast<int64_t>(static_cast<long double>(p) / static_cast<long double>(scale));
    return index < voxel_count ? static_cast<int32_t>(index) : voxel_count - 1;
}

// Floats in their total order (minus infinity to plus infinity) as integers,
// so that a binary search can walk them.
int32_t OrderKey(float value) {
    const auto bits = std::bit_cast<int32_t>(value);
    return bits >= 0 ? bits : std::numeric_limits<int32_t>::min() - bits;
}
float FromOrderKey(int32_t key) {
    return std::bit_cast<float>(key >= 0 ? key : std::numeric_limits<int32_t>::min() - key);
}

// The grey levels of one window as 255 thresholds on the voxel value, found
// with the exact formula. The grey level is monotonic in the value (rising for
// a width of 0 or more, falling for a negative width), so a value's level is
// the number of thresholds it has passed; a float estimate corrected by the
// thresholds gives the exact level without extended precision per voxel.
class GreyMap {
public:
    GreyMap(int32_t level, int32_t width) : low_(WindowLow(level, width)), width_(width) {
        rising_ = width >= 0;
        estimate_ = width != 0 ? 256.0f / static_cast<float>(width) : std::numeric_limits<float>::infinity();
        const int32_t lowest = OrderKey(-std::numeric_limits<float>::infinity());
        const int32_t highest = OrderKey(std::numeric_limits<float>::infinity());
        threshold_[256] = std::numeric_limits<float>::quiet_NaN();
        for (int k = 1; k <= 255; ++k) {
            // Rising: the smallest value whose level is at least k.
            // Falling: the largest value whose level is at least k.
            int32_t lo = lowest, hi = highest;
            auto reaches = [&](int32_t key) { return GreyLevel(FromOrderKey(key), low_, width_) >= k; };
            if (rising_ ? !reaches(highest) : !reaches(lowest)) {
                threshold_[k] = std::numeric_limits<float>::quiet_NaN();  // never reached
                continue;
            }
            while (lo < hi) {
                if (rising_) {
                    const int32_t mid = lo + static_cast<int32_t>((static_cast<int64_t>(hi) - lo) / 2);
                    if (reaches(mid))
                        hi = mid;
                    else
                        lo = mid + 1;
                } else {
                    const int32_t mid = lo + static_cast<int32_t>((static_cast<int64_t>(hi) - lo + 1) / 2);
                    if (reaches(mid))
                        lo = mid;
                    else
                        hi = mid - 1;
                }
            }
            threshold_[k] = FromOrderKey(lo);
        }
    }

    uint8_t operator()(float v) const {
        // The float estimate is within a step of the exact level; min/max keep
        // it in 0..255 without branches (a value that is not a number gives 0).
        float a = (v - low_) * estimate_;
        a = a > 0.0f ? a : 0.0f;
        a = a < 255.0f ? a : 255.0f;
        int g = static_cast<int>(a);
        if (rising_) {
            while (g > 0 && !(v >= threshold_[g])) --g;
            while (v >= threshold_[g + 1]) ++g;
        } else {
            while (g > 0 && !(v <= threshold_[g])) --g;
            while (v <= threshold_[g + 1]) ++g;
        }
        return static_cast<uint8_t>(g);
    }

private:
    float low_;
    int32_t width_;
    bool rising_;
    float estimate_;
    // threshold_[k] for k = 1..255; threshold_[256] is never reached.
    std::array<float, 257> threshold_{};
};

bool Drawable(const SliceImage& slice) {
    return slice.voxels && slice.columns > 0 && slice.rows > 0;
}

}  // namespace

std::vector<int32_t> VoxelIndexTable(int view_size, int32_t voxel_count) {
    const float scale = Scale(view_size, voxel_count);
    std::vector<int32_t> table(static_cast<size_t>(view_size));
    for (int p = 0; p < view_size; ++p) table[static_cast<size_t>(p)] = VoxelIndex(p, scale, voxel_count);
    return table;
}

float WindowLow(int32_t level, int32_t width) {
    // 32-bit integer arithmetic wraps as the platform's does; division truncates.
    const auto low = static_cast<int32_t>(static_cast<uint32_t>(level) - static_cast<uint32_t>(width / 2));
    return static_cast<float>(low);
}

uint8_t GreyLevel(float value, float low, int32_t width) {
    const long double g = (static_cast<long double>(value) - static_cast<long double>(low)) /
                          static_cast<long double>(width) * 256.0L;
    if (!(g >= 0.0L)) return 0;  // below 0, or not a number
    if (g >= 256.0L) return 255;
    return static_cast<uint8_t>(g);
}

void RenderSlice(const SliceImage& slice, int32_t level, int32_t width, int view_width, int view_height,
                 uint8_t* out) {
    const size_t row_bytes = static_cast<size_t>(view_width);
    if (!Drawable(slice)) {
        std::memset(out, 0, row_bytes * static_cast<size_t>(view_height));
        return;
    }
    const GreyMap grey(level, width);
    const std::vector<int32_t> columns = VoxelIndexTable(view_width, slice.columns);
    const std::vector<int32_t> rows = VoxelIndexTable(view_height, slice.rows);
    for (int r = 0; r < view_height; ++r) {
        uint8_t* target = out + static_cast<size_t>(r) * row_bytes;
        if (r > 0 && rows[static_cast<size_t>(r)] == rows[static_cast<size_t>(r) - 1]) {
            std::memcpy(target, target - row_bytes, row_bytes);  // same voxel row as the view row above
            continue;
        }
        const float* voxels =
            slice.voxels + static_cast<size_t>(rows[static_cast<size_t>(r)]) * slice.columns;
        int32_t previous = -1;
        uint8_t level_of_previous = 0;
        for (size_t c = 0; c < row_bytes; ++c) {
            if (columns[c] != previous) {
                previous = columns[c];
                level_of_previous = grey(voxels[previous]);
            }
            target[c] = level_of_previous;
        }
    }
}

void RenderSliceReference(const SliceImage& slice, int32_t level, int32_t width, int view_width,
                          int view_height, uint8_t* out) {
    if (!Drawable(slice)) {
        std::memset(out, 0, static_cast<size_t>(view_width) * static_cast<size_t>(view_height));
        return;
    }
    const float sx = Scale(view_width, slice.columns);
    const float sy = Scale(view_height, slice.rows);
    const float low = WindowLow(level, width);
    for (int r = 0; r < view_height; ++r) {
        for (int c = 0; c < view_width; ++c) {
            const int32_t x = VoxelIndex(c, sx, slice.columns);
            const int32_t y = VoxelIndex(r, sy, slice.rows);
            const float v = slice.voxels[static_cast<size_t>(y) * slice.columns + x];
            out[static_cast<size_t>(r) * view_width + c] = GreyLevel(v, low, width);
        }
    }
}

}  // namespace qv::view
