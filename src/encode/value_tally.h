// What became of the values a save stored: every voxel is stored exactly,
// rounded to its template's step, clipped to the range its template holds,
// or was not a number or infinite. The encoder counts them as it stores them;
// the save sums the slices and says it in one memo line.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace qv::convert {

// The smallest and largest of some real values; empty until one is noted.
struct RealRange {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();

    bool Empty() const { return low > high; }
    void Note(double value) {
        if (value < low) low = value;
        if (value > high) high = value;
    }
    void Note(const RealRange& other) {
        if (other.Empty()) return;
        Note(other.low);
        Note(other.high);
    }
};

// Exact 64-bit counts; every voxel is in one class. A voxel is stored exactly
// as StoredExactly (pixel_encode.h) says: its stored sample's real value
// (sample x slope + intercept, in double precision, or with the rescale as a
// NIfTI file's float fields hold it) rounded to float is the value itself.
struct ValueTally {
    uint64_t voxels = 0;
    uint64_t rounded = 0;       // within the range, to the nearest step
    uint64_t clipped_low = 0;   // below the lowest real value the template holds
    uint64_t clipped_high = 0;  // above the highest
    uint64_t not_a_number = 0;
    uint64_t infinite = 0;
    double largest_rounding = 0;  // |real value - value| over the rounded voxels, to float precision
    // The real values that apply to the voxels counted: the steps (Rescale
    // Slope) of the rounded ones, the limits of the clipped ones, what the
    // ones that were not a number or infinite became.
    RealRange steps, low_limits, high_limits, not_a_number_stored, infinite_stored;
    // The first slice (from 0) holding a voxel not stored exactly; -1: none.
    int32_t first_inexact_slice = -1;

    uint64_t Inexact() const { return rounded + clipped_low + clipped_high + not_a_number + infinite; }
    uint64_t Exact() const { return voxels - Inexact(); }
    // Anything clipped, not a number or infinite: values the series does not
    // hold. (Rounding to the nearest step is never more than half a step.)
    bool Alarming() const;

    // Adds the tally of one slice (slices in any order).
    void Add(const ValueTally& part, int32_t slice);
};

// "Values: all 5242880 voxels stored exactly", or "Values: N voxels: E stored
// exactly, R rounded to the step of S (at most M), ..." (one line).
std::string ValuesLine(const ValueTally& tally);

// What was not stored exactly ("5241000 rounded to the step of 2.442 (at most
// 1.221), 600 clipped below 0"); empty when every voxel was.
std::string InexactText(const ValueTally& tally);

// A real value as text: the shortest decimal that reads back as the same
// float, positional from 0.0001 to below 1e16, else in scientific notation.
std::string RealText(double value);

inline constexpr const char* kValuesPrefix = "Values: ";

}  // namespace qv::convert
