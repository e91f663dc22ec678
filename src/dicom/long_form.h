// Which explicit VR elements the header scanner reads in the long form (a
// 12-byte header with a 32-bit length): OB, OW, OF, SQ, UT and UN. The value
// offsets it records follow from this choice.
#pragma once

#include <cstdint>

namespace qv {

inline bool IsScannerLongFormVR(uint8_t a, uint8_t b) {
    switch (a) {
        case 'O':
            return b == 'B' || b == 'W' || b == 'F';
        case 'S':
            return b == 'Q';
        case 'U':
            return b == 'T' || b == 'N';
        default:
            return false;
    }
}

}  // namespace qv
