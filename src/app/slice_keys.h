// The keys a viewer's users step slices with: Up and Down by one, Page Up and
// Page Down by ten, Home and End to the first and the last slice. Up goes the
// way of a wheel turned away from the user.
#pragma once

#include <cstdint>
#include <optional>

#include "ui/controls.h"

namespace qv {

inline constexpr int kSlicePageStep = 10;

// The slice key brings a view showing position (of first..last) to; nothing
// for any other key, or with Shift, Ctrl or Alt held (those are left to the
// platform). The result lies within first..last.
std::optional<int> SliceForKey(uint16_t key, TShiftState shift, int position, int first, int last);

}  // namespace qv
