// The slice edit's text: the one-based slice number, "/", and the slice count.
#pragma once

#include <cstdint>
#include <string>

#include "ui/runtime.h"

namespace qv {

inline std::string SliceText(int32_t slice, int32_t count) {
    return IntToStr(slice + 1) + "/" + IntToStr(count);
}

}  // namespace qv
