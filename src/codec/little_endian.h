// Numbers as little endian bytes store them; the caller checks the bounds.
#pragma once

#include <cstdint>
#include <span>

namespace qv::codec {

inline uint16_t U16At(std::span<const uint8_t> bytes, int64_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

inline uint32_t U32At(std::span<const uint8_t> bytes, int64_t at) {
    return uint32_t{U16At(bytes, at)} | uint32_t{U16At(bytes, at + 2)} << 16;
}

}  // namespace qv::codec
