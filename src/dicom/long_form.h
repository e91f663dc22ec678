// Explicit VR elements of these VRs have a 12-byte header (tag, VR, two
// reserved bytes and a 32-bit length): OB, OD, OF, OL, OV, OW, SQ, SV, UC, UN,
// UR, UT and UV, as the standard lists them today. Every other VR has an
// 8-byte header with a 16-bit length.
#pragma once

#include <cstdint>

namespace qv {

inline bool IsLongFormVR(uint8_t a, uint8_t b) {
    switch (a) {
        case 'O':
            return b == 'B' || b == 'D' || b == 'F' || b == 'L' || b == 'V' || b == 'W';
        case 'S':
            return b == 'Q' || b == 'V';
        case 'U':
            return b == 'C' || b == 'N' || b == 'R' || b == 'T' || b == 'V';
        default:
            return false;
    }
}

// The VRs with the short header: AE AS AT CS DA DS DT FD FL IS LO LT PN SH SL
// SS ST TM UI UL US.
inline bool IsShortFormVR(uint8_t a, uint8_t b) {
    switch (a) {
        case 'A':
            return b == 'E' || b == 'S' || b == 'T';
        case 'C':
            return b == 'S';
        case 'D':
            return b == 'A' || b == 'S' || b == 'T';
        case 'F':
            return b == 'D' || b == 'L';
        case 'I':
            return b == 'S';
        case 'L':
            return b == 'O' || b == 'T';
        case 'P':
            return b == 'N';
        case 'S':
            return b == 'H' || b == 'L' || b == 'S' || b == 'T';
        case 'T':
            return b == 'M';
        case 'U':
            return b == 'I' || b == 'L' || b == 'S';
        default:
            return false;
    }
}

}  // namespace qv
