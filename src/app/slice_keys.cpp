/*
 * Turns a key press into a slice number: Home and End answer with an end of the range, the other
 * keys add a signed step to the position.
 */
#include "app/slice_keys.h"

#include <algorithm>

namespace qv {

std::optional<int> SliceForKey(uint16_t key, TShiftState shift, int position, int first, int last) {
    if (InShift(shift, ssShift) || InShift(shift, ssCtrl) || InShift(shift, ssAlt)) return std::nullopt;
    last = std::max(first, last);  // a track bar of no slices still has one position
    int64_t step = 0;
    switch (key) {
        case vkUp:
            step = 1;
            break;
        case vkDown:
            step = -1;
            break;
        case vkPrior:
            step = kSlicePageStep;
            break;
        case vkNext:
            step = -kSlicePageStep;
            break;
        case vkHome:
            return first;
        case vkEnd:
            return last;
        default:
            return std::nullopt;
    }
    // The 64-bit sum cannot overflow near INT_MAX. Page Down at position 5 of 0..100 gives -5,
    // clamped to 0.
    return static_cast<int>(std::clamp<int64_t>(int64_t{position} + step, first, last));
}

}  // namespace qv
